// The thread tags of the entry points, checked against the host's own word where the host offers
// its thread-check extension, in debug builds only (KANTOREL_CLAP_THREAD_CHECK, set for the Debug
// configuration): a call on the wrong thread stops the program at the call, naming the tag,
// rather than corrupting state later. Other builds check nothing and cost nothing.
#pragma once

#include <cstdio>
#include <cstdlib>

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
#if defined(KANTOREL_CLAP_THREAD_CHECK)
        if (check_ == nullptr) return;
        const bool right =
            tag == ThreadTag::main ? check_->isMainThread(host_) : check_->isAudioThread(host_);
        if (right) return;
        std::fprintf(stderr, "Kantorel: a [%s] entry point was called on another thread\n",
                     tag == ThreadTag::main ? "main-thread" : "audio-thread");
        std::abort();
#endif
    }

private:
    const Host* host_ = nullptr;
    const HostThreadCheck* check_ = nullptr;
};

}  // namespace kit::clap
