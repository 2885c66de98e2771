# Sourced by scripts/setup.sh and scripts/test.sh for the ThreadSanitizer build (build-tsan).
#
# ignore_noninstrumented_modules: Qt, GLib and the C++ runtime are not built with the tool, so it
# sees only the part of their work that passes through its interceptors (their allocations, frees,
# memcpy, writes to their wake-up descriptors) and none of the locks and atomics that order it:
# every object Qt hands between its own threads would be reported. With the flag those libraries'
# intercepted accesses are left out; every access our own code makes is still checked, and the
# mutexes they lock still order threads. (No die_after_fork=0: the executables of this build
# start child processes in a way the tool follows; see cmake/tsan_vfork_as_fork.cpp.)
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1}
