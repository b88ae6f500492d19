#pragma once

// The window's children by object name, for the GUI tests.

#include <QLatin1String>
#include <QObject>

#include <stdexcept>
#include <string>

namespace qv::test {

// The child of that name and type; throws when there is none.
template <typename T> T* child(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QLatin1String(name));
    if (found == nullptr)
        throw std::runtime_error(std::string("no child ") + name);
    return found;
}

} // namespace qv::test
