#include "Remote/RemoteHostStore.h"

#include "Support/UserDefaults.h"

namespace kestrune {

RemoteHostStore::RemoteHostStore(UserDefaults* defaults, QObject* parent)
    : QObject(parent), defaults_(defaults), hosts_(RemoteHostsStore::load(this->defaults())) {}

UserDefaults& RemoteHostStore::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

}  // namespace kestrune
