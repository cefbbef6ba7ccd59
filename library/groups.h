// The library's groups: the order in which start-up binds the language
// environment, a group at a time, and the boot objects' fixed class ids. A
// group is a list of steps, each either a Kiv source (its path as embedded,
// relative to the source root) or a C++ binder (routines made and bound to
// their words or fields). The start-up (start/boot.cpp) holds the tables,
// runs them and installs them here before it binds; the console reads them
// to bind its own fields.
#pragma once

#include <cstdint>

namespace kiv::boot {

struct Step {
    const char* source;  // an embedded source, or null
    void (*bind)();      // a C++ binder, or null
    const char* name;    // what the binder binds (for messages and tests)
};

struct Group {
    int number;
    const char* name;
    const Step* steps;
    int count;
};

// A boot object and its fixed class id, by its path from the global
// context; `group` is the group after which it exists.
struct ClassId {
    const char* path;
    std::int32_t id;
    int group;
};

// The groups in binding order (group 0 makes the built-in words:
// datatypes, actions, natives, operators, typesets, which every later group
// uses) and the boot objects' class ids. Empty until start-up installs them.
struct Tables {
    const Group* groups = nullptr;
    int group_count = 0;
    const ClassId* class_ids = nullptr;
    int class_id_count = 0;
};
void install_tables(const Tables& tables);
const Tables& tables();

}  // namespace kiv::boot
