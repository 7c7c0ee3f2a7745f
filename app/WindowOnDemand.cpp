#include "app/WindowOnDemand.h"

#include <QObject>
#include <utility>

namespace pcmd {

namespace {

// The name of the object that holds a window's builder until the window is wanted.
QString BuilderName(const QString& window) {
    return window + QStringLiteral("Builder");
}

class WindowBuilder final : public QObject {
  public:
    WindowBuilder(QWidget& owner, const QString& window, std::function<void()> build)
        : QObject(&owner), build_(std::move(build)) {
        setObjectName(BuilderName(window));
    }

    // Builds the window once; the builder goes with it.
    void Build() {
        std::function<void()> build = std::exchange(build_, {});
        // Out of the owner's children first, so a window that asks for itself while it is
        // being built finds no builder left to run again.
        setParent(nullptr);
        deleteLater();
        if (build) {
            build();
        }
    }

  private:
    std::function<void()> build_;
};

}  // namespace

void BuildOnDemand(QWidget& owner, const QString& name, std::function<void()> build) {
    new WindowBuilder(owner, name, std::move(build));
}

QWidget* BuiltWindow(QWidget& owner, const QString& name) {
    return owner.findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
}

QWidget* WindowOnDemand(QWidget& owner, const QString& name) {
    if (auto* builder =
            owner.findChild<WindowBuilder*>(BuilderName(name), Qt::FindDirectChildrenOnly)) {
        builder->Build();
    }
    return BuiltWindow(owner, name);
}

}  // namespace pcmd
