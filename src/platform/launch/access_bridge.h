#pragma once
// Publishes the root widget's accessibility tree to assistive technology through Qt's
// accessibility layer (AT-SPI on this desktop). The tree is data; the bridge keeps the last
// snapshot and answers the screen reader's questions from it.
#include <QWidget>
#include <functional>

#include "platform/launch/root_host.h"

namespace mail::launch {

class AccessBridge {
public:
    AccessBridge(QWidget& window, RootHost& host);
    ~AccessBridge();

    // Called after every frame; cheap when no assistive technology listens.
    void refresh();
    // How an action run for assistive technology asks the window for a frame.
    void set_frame_request(std::function<void()> request);

    struct Private;

private:
    Private* d_;
};

}  // namespace mail::launch
