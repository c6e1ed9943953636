#pragma once
// The shell's store of managed values, one per type, registered before the event loop
// runs and read by the command bodies. A second value of one type is a start-up
// failure that names the type.

#include <map>
#include <memory>
#include <string>
#include <typeindex>

#include "common/result.h"

namespace lumirel::shell {

class ManagedState {
 public:
  // `type_name` is how failure texts name the type ("orvanta_lumirel::AppState").
  template <class T>
  Result<void> manage(std::shared_ptr<T> value, std::string type_name) {
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    if (!inserted) return fail("state for type '" + type_name + "' is already being managed");
    return ok();
  }

  // The registered value, or null when none of that type was registered.
  template <class T>
  T* get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace lumirel::shell
