#include "commands/BusSelection.h"

#include <utility>

namespace pcmd {

void BusSelection::Choose(std::unique_ptr<BusMaster> master) {
    if (chosen_) {
        chosen_->SetObserver({});
    }
    chosen_ = std::move(master);
    if (observer_) {
        Current().SetObserver(observer_);
    }
    if (started_) {
        Start();
    }
}

void BusSelection::Start() {
    started_ = true;
    if (chosen_) {
        chosen_->Start();
        return;
    }
    // The parallel port's start configures the port once a run, not again on each return to it.
    if (!parallelStarted_) {
        parallelStarted_ = true;
        parallel_.Start();
    }
}

void BusSelection::SetObserver(BusObserver observer) {
    observer_ = std::move(observer);
    Current().SetObserver(observer_);
}

}  // namespace pcmd
