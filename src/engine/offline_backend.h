#pragma once
// The backend of a build or a machine without the live engine: every request is refused with a
// line that tells the user what did not happen. It never touches the network.
#include <string>

#include "engine/engine.h"

namespace mail::engine {

class OfflineBackend : public MailBackend {
public:
    OfflineBackend() = default;
    // `why`: what kept the live backend from starting (an unreadable trust file, say); every
    // refusal then names it instead of blaming the build.
    explicit OfflineBackend(std::string why) : why_(std::move(why)) {}
    void handle(EngineRequest request, const Sender<EngineEvent>& events) override;

private:
    std::string why_;
};

}  // namespace mail::engine
