#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "maps/RegisterMap.h"

// Which register map describes which device, and names such as "temperature@0x49" or
// "status.ready@92" resolved through them: the one place the command line, scripts, the
// windows and the Python module turn a register's name into an address and its bytes into a
// decoded value.
namespace pcmd::maps {

// "lm75@0x49", "lm75@92": a map's kind and the device it describes (Dev byte); "none@92"
// removes a binding (kind empty).
struct Binding {
    std::string kind;
    std::uint8_t dev = 0;
};
Result<Binding> ParseBinding(std::string_view text);

// "register", "register.field", either with "@DEV" (the device in either form ParseDevice takes).
struct RegisterName {
    std::string reg;
    std::string field;
    std::optional<std::uint8_t> dev;
};
Result<RegisterName> ParseRegisterName(std::string_view text);

// A register (and maybe a field of it) found through the map bound to its device.
struct Resolved {
    std::shared_ptr<const RegisterMap> map;
    const Register* reg = nullptr;
    const Field* field = nullptr;
    std::uint8_t dev = 0;
    // The register address bytes a read or write of it starts with (the map's pointer bytes).
    std::vector<std::uint8_t> Pointer() const;
    // The decoded value of the bytes read (reg->width of them), or of the field alone.
    Decoded Decode(std::span<const std::uint8_t> bytes) const;
    // The field's or register's value from the bytes: the raw bits, and the number in its unit.
    std::uint64_t Raw(std::span<const std::uint8_t> bytes) const;
    // The decoded text of the field when one is named, else of the register ("23.5 °C").
    std::string Text(std::span<const std::uint8_t> bytes) const;
};

class Bindings {
  public:
    // Binds (or, with an empty kind, unbinds) a device.
    void Set(const Binding& binding);
    // The defaults below the user's own: a simulated chip's map at its address.
    void SetDefault(std::uint8_t dev, std::string kind);
    void ClearDefaults() { defaults_.clear(); }
    // The map bound to dev, loaded once; nullptr where none is bound. A map that is bound but
    // fails to load gives the reason in *error.
    std::shared_ptr<const RegisterMap> MapAt(std::uint8_t dev, std::string* error = nullptr) const;
    std::optional<std::string> KindAt(std::uint8_t dev) const;
    // The user's bindings (not the defaults), for remembering them.
    const std::map<std::uint8_t, std::string>& Chosen() const { return chosen_; }
    // The register named, through the map bound to its device (or to dev when the name has none).
    Result<Resolved> Resolve(std::string_view name, std::optional<std::uint8_t> dev = {}) const;

  private:
    std::map<std::uint8_t, std::string> defaults_;
    std::map<std::uint8_t, std::string> chosen_;  // an empty kind: explicitly none
    mutable std::map<std::string, std::shared_ptr<const RegisterMap>> loaded_;
};

// The bindings remembered from earlier runs ($XDG_CONFIG_HOME/packet-command/bindings.toml);
// a file that cannot be read or parsed gives none, with the reason in *error.
Bindings LoadRememberedBindings(std::string* error = nullptr);
Status RememberBindings(const Bindings& bindings);
std::string BindingsFile();

}  // namespace pcmd::maps
