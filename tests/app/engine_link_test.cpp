// The engine link over two bare channels: the test plays the worker, so every answer arrives
// exactly when the test puts it on the channel.
#include "app/engine_link.h"

#include <gtest/gtest.h>

#include "platform/log/log.h"

namespace mail::app {
namespace {

// The warning the link logs for each event it drops. The tests count its copies to tell how many
// events were dropped.
constexpr std::string_view kIgnored = "mail: ignoring unmatched or wrong-kind engine event";

StoredConfig config() {
    StoredConfig c;
    c.email = "ada@example.test";
    return c;
}

// The worker's ends of the two channels, and the link holding the application's ends.
struct BareEngine {
    Receiver<EngineRequest> requests;
    Sender<EngineEvent> events;
    EngineLink link;

    static BareEngine make() {
        auto request_channel = make_channel<EngineRequest>();
        auto event_channel = make_channel<EngineEvent>();
        // The handle takes the request channel's sender and the event channel's receiver, which
        // are the application's ends.
        engine::EngineHandle handle(std::move(request_channel.sender), std::move(event_channel.receiver));
        return BareEngine{std::move(request_channel.receiver), std::move(event_channel.sender),
                          EngineLink(std::move(handle))};
    }
};

TEST(EngineLink, ARequestThatLeftIsPendingWithItsKindAndMakesTheLinkBusy) {
    BareEngine engine = BareEngine::make();
    Connect connect(config());
    RefreshFolder refresh(config(), FolderRole::Archive);
    ASSERT_EQ(engine.link.send(connect), EngineLink::Sent::Yes);
    ASSERT_EQ(engine.link.send(refresh), EngineLink::Sent::Yes);

    // A request counts as pending from the moment it is sent until a Finished for it arrives.
    EXPECT_TRUE(engine.link.busy());
    EXPECT_EQ(engine.link.pending(),
              (std::map<RequestId, RequestKind>{{connect.id, RequestKind::Connect},
                                                {refresh.id, RequestKind::RefreshFolder}}));
    std::vector<EngineRequest> arrived = engine.requests.drain();
    ASSERT_EQ(arrived.size(), 2u) << "both reached the worker, in order";
    EXPECT_EQ(request_id(arrived[0]), connect.id);
    EXPECT_EQ(request_id(arrived[1]), refresh.id);
}

TEST(EngineLink, NothingIsPendingWhenThereIsNoEngineOrTheWorkerHasEnded) {
    // With no engine the send reports NoEngine and records nothing. receive() then returns an
    // empty batch.
    EngineLink without(std::nullopt);
    EXPECT_EQ(without.send(Connect(config())), EngineLink::Sent::NoEngine);
    EXPECT_TRUE(without.pending().empty());
    EXPECT_FALSE(without.busy());
    EXPECT_EQ(without.receive().received, 0u);

    BareEngine engine = BareEngine::make();
    // Closing the worker's receiving end makes a send fail, and a failed send leaves nothing
    // pending.
    engine.requests.close();  // the worker is gone
    EXPECT_EQ(engine.link.send(Connect(config())), EngineLink::Sent::WorkerGone);
    EXPECT_TRUE(engine.link.pending().empty());
    EXPECT_FALSE(engine.link.busy());
}

TEST(EngineLink, AcceptsOnlyAnswersOfTheKindThePendingRequestCanHave) {
    struct Case {
        const char* what;
        EngineRequest request;
        std::function<EngineEvent(const RequestId&)> answer;
        bool accepted;
    };
    // Whether an event is accepted depends on its kind and on the kind of request its id names.
    // For Connect, Connected and FoldersListed are accepted but FolderSynced and SignedIn are not.
    // Failed must name the request's own kind, and an id never sent is always dropped.
    const Case cases[] = {
        {"Connected for Connect", Connect(config()),
         [](const RequestId& id) { return event::Connected{id, "ada@example.test"}; }, true},
        {"FoldersListed for Connect", Connect(config()),
         [](const RequestId& id) { return event::FoldersListed{id, "ada@example.test", {"INBOX"}}; }, true},
        {"FolderSynced for Connect", Connect(config()),
         [](const RequestId& id) { return event::FolderSynced{FolderRole::Inbox, id, "ada@example.test", {}}; }, false},
        {"FolderSynced for RefreshFolder", RefreshFolder(config(), FolderRole::Inbox),
         [](const RequestId& id) { return event::FolderSynced{FolderRole::Inbox, id, "ada@example.test", {}}; }, true},
        {"Connected for RefreshFolder", RefreshFolder(config(), FolderRole::Inbox),
         [](const RequestId& id) { return event::Connected{id, "ada@example.test"}; }, false},
        {"Delivered for RefreshFolder", RefreshFolder(config(), FolderRole::Inbox),
         [](const RequestId& id) { return event::Delivered{42, id}; }, false},
        {"SignedIn for Connect", Connect(config()),
         [](const RequestId& id) { return event::SignedIn{id, "ada"}; }, false},
        {"Failed naming the request's kind", Connect(config()),
         [](const RequestId& id) { return event::Failed{RequestKind::Connect, id, "connect", "refused"}; }, true},
        {"Failed naming another kind", Connect(config()),
         [](const RequestId& id) { return event::Failed{RequestKind::SendMessage, id, "smtp", "refused"}; }, false},
        {"Finished naming another kind", Connect(config()),
         [](const RequestId& id) { return event::Finished{id, RequestKind::RefreshFolder}; }, false},
        {"an answer to a request never sent", Connect(config()),
         [](const RequestId&) { return event::Connected{Uuid::random_v4(), "ada@example.test"}; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BareEngine engine = BareEngine::make();
        const RequestId id = request_id(c.request);
        ASSERT_EQ(engine.link.send(c.request), EngineLink::Sent::Yes);
        // The capture begins after the send, so it counts only warnings from this event's receive.
        auto capture = log::capture();
        engine.events.send(c.answer(id));
        EngineLink::Batch batch = engine.link.receive();
        EXPECT_EQ(batch.received, 1u);
        EXPECT_EQ(batch.accepted.size(), c.accepted ? 1u : 0u);
        // Each dropped event logs exactly one warning and each accepted event none.
        EXPECT_EQ(capture.count("mail::app", log::Level::Warn, kIgnored), c.accepted ? 0u : 1u);
        EXPECT_TRUE(engine.link.pending().contains(id)) << "only Finished ends a request";
        EXPECT_TRUE(engine.link.busy());
    }
}

TEST(EngineLink, FinishedEndsItsRequestAndBusyFollowsWhatIsStillPending) {
    BareEngine engine = BareEngine::make();
    Connect connect(config());
    RefreshFolder refresh(config(), FolderRole::Inbox);
    engine.link.send(connect);
    engine.link.send(refresh);
    auto capture = log::capture();

    // One batch: the Connect's answers, its end, and a late answer after the end.
    engine.events.send(event::Connected{connect.id, "ada@example.test"});
    engine.events.send(event::Finished{connect.id, RequestKind::Connect});
    engine.events.send(event::FoldersListed{connect.id, "ada@example.test", {}});
    EngineLink::Batch first = engine.link.receive();
    EXPECT_EQ(first.received, 3u);
    ASSERT_EQ(first.accepted.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<event::Connected>(first.accepted[0]));
    EXPECT_TRUE(std::holds_alternative<event::Finished>(first.accepted[1]));
    EXPECT_EQ(capture.count("mail::app", log::Level::Warn, kIgnored), 1u) << "an answer after Finished is unmatched";
    EXPECT_FALSE(engine.link.pending().contains(connect.id));
    EXPECT_TRUE(engine.link.busy()) << "the refresh is still outstanding";

    // Receiving with nothing on the channel leaves the pending map and busy as they were.
    EXPECT_EQ(engine.link.receive().received, 0u);
    EXPECT_TRUE(engine.link.busy()) << "an empty batch changes nothing";

    engine.events.send(event::Finished{refresh.id, RequestKind::RefreshFolder});
    EXPECT_EQ(engine.link.receive().accepted.size(), 1u);
    EXPECT_TRUE(engine.link.pending().empty());
    EXPECT_FALSE(engine.link.busy());

    // A second Finished for the same request is a stranger now.
    engine.events.send(event::Finished{refresh.id, RequestKind::RefreshFolder});
    // Once the refresh has finished, its id is unknown, so the repeated Finished is dropped with
    // the same warning, the second in this test.
    EXPECT_TRUE(engine.link.receive().accepted.empty());
    EXPECT_EQ(capture.count("mail::app", log::Level::Warn, kIgnored), 2u);
}

TEST(EngineLink, TheBusyStateAScenePutsOnLastsUntilABatchArrives) {
    EngineLink scene(std::nullopt);
    // Busy is set by hand with no engine and nothing pending.
    scene.set_busy(true);
    // No engine means this batch is empty, and an empty batch does not clear the busy state that
    // was set by hand.
    scene.receive();
    EXPECT_TRUE(scene.busy());
}

}  // namespace
}  // namespace mail::app
