// The thread tags of the entry points, checked against the host's own word where the host offers
// its thread-check extension, in debug builds only: a call on the wrong thread stops the program
// at the call rather than corrupting state later. Release builds check nothing and cost nothing.
#pragma once

#include <cassert>

#include "abi/clap_extensions.hpp"

namespace kit::clap {

enum class ThreadTag : uint8_t { main, audio };

class ThreadCheck {
public:
    // [main-thread] from the plug-in's init; a host without the extension is not checked.
    void bind(const Host* host) noexcept {
        host_ = host;
        check_ =
            host != nullptr && host->getExtension != nullptr
                ? static_cast<const HostThreadCheck*>(host->getExtension(host, kExtThreadCheck))
                : nullptr;
    }

    // [any thread]
    void expect([[maybe_unused]] ThreadTag tag) const noexcept {
#if !defined(NDEBUG)
        if (check_ == nullptr) return;
        if (tag == ThreadTag::main)
            assert(check_->isMainThread(host_) && "a [main-thread] entry point called elsewhere");
        else
            assert(check_->isAudioThread(host_) &&
                   "an [audio-thread] entry point called elsewhere");
#endif
    }

private:
    const Host* host_ = nullptr;
    const HostThreadCheck* check_ = nullptr;
};

}  // namespace kit::clap
