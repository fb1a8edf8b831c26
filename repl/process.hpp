// How the process treats its memory: the heap reserved in one piece before anything is
// allocated, and the session's state dropped with the process at the end.
#pragma once

#include <memory>

/// Keeps an object alive until the process ends, so that ending it need not free the object.
void keepUntilExit(std::shared_ptr<void> object);
/// Flushes the standard streams and ends the process with the code at once: what is kept
/// (the stores above all) is dropped with the process instead of being freed piece by piece.
[[noreturn]] void exitWithoutFreeing(int code);

/// Reserves the heap in one piece and asks the kernel for huge pages for it, before anything
/// is allocated; nothing changes where the kernel or the allocator does not take part, or
/// where the address space is limited.
void prepareHeap();
/// The process's address space or data segment is limited (ulimit -v, -d).
bool addressSpaceLimited();
