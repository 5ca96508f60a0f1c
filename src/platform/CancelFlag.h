#pragma once

#include <atomic>
#include <memory>

// The cancel flag of cancellable work: the caller keeps one end and sets it,
// the worker polls it. An empty pointer is never set.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline bool IsCancelled(const CancelFlag& flag)
{
    return flag && flag->load();
}
