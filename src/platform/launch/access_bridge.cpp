#include "platform/launch/access_bridge.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mail::launch {

using Path = std::vector<int>;

constexpr std::chrono::milliseconds kQuietRefreshInterval{500};

// The bridge publishes the window as a frame whose one child is the tree's root. A node keeps
// its interface, and so its identity on the bus, for as long as a tree holds it: a keyed node
// by its key, any other by its place among its parent's children of the same role and label.
struct AccessBridge::Private {
    Private(QWidget& w, RootHost& h) : window(w), host(h) {
        catch_up.setSingleShot(true);
        QObject::connect(&catch_up, &QTimer::timeout, [this] {
            if (!stale) return;
            last_snapshot = std::chrono::steady_clock::now();
            take_snapshot(/*from_frame=*/true);
        });
    }

    QWidget& window;
    RootHost& host;
    ui::AccessNode snapshot;
    std::string snapshot_json;
    bool stale = true;  // the root may have changed since the snapshot was taken
    bool unused_interfaces = false;  // some registered interfaces name nodes that are gone
    std::map<std::string, Path> paths;  // identity → place in the snapshot
    std::map<Path, std::string> identities;
    std::map<std::string, QAccessible::Id> registered;
    std::function<void()> request_frame;
    std::chrono::steady_clock::time_point last_snapshot;
    // Takes the snapshot a throttled refresh put off, so the last change of a burst is announced
    // even when no frame follows it.
    QTimer catch_up;

    const ui::AccessNode* at(const Path& path) const {
        const ui::AccessNode* node = &snapshot;
        for (int index : path) {
            if (index < 0 || index >= static_cast<int>(node->children.size())) return nullptr;
            node = &node->children[static_cast<std::size_t>(index)];
        }
        return node;
    }
    // The node an identity names now, and where it is; null when the tree no longer holds it.
    const ui::AccessNode* resolve(const std::string& identity, Path* path) {
        ensure_snapshot();
        auto it = paths.find(identity);
        if (it == paths.end()) return nullptr;
        if (path) *path = it->second;
        return at(it->second);
    }
    QAccessibleInterface* interface_for(const Path& path);
    // Takes a snapshot when none is current. Screen readers ask while the window is idle, and
    // no frame may come to refresh it.
    void ensure_snapshot() {
        if (stale) take_snapshot(/*from_frame=*/false);
    }
    void take_snapshot(bool from_frame);
    void index(const ui::AccessNode& node, const std::string& identity, Path& path, std::set<std::string>& keys);
    void announce_changes(const ui::AccessNode& before, const Path& path);
    void drop_unused_interfaces();
    void forget_all() {
        for (auto& [identity, id] : registered) QAccessible::deleteAccessibleInterface(id);
        registered.clear();
    }
};

namespace {

QAccessible::Role qt_role(ui::AccessRole role) {
    using R = ui::AccessRole;
    switch (role) {
        // Qt's bridge takes an application-role interface for the bus root itself; the tree's
        // root is a panel inside the window's frame.
        case R::Application: return QAccessible::Pane;
        case R::Dialog: return QAccessible::Dialog;
        case R::Group: return QAccessible::Grouping;
        case R::Toolbar: return QAccessible::ToolBar;
        case R::List: return QAccessible::List;
        case R::ListItem: return QAccessible::ListItem;
        case R::Tree: return QAccessible::Tree;
        case R::TreeItem: return QAccessible::TreeItem;
        case R::Menu: return QAccessible::PopupMenu;
        case R::MenuItem: return QAccessible::MenuItem;
        case R::Button: return QAccessible::Button;
        case R::Text: return QAccessible::StaticText;
        case R::TextInput: return QAccessible::EditableText;
        case R::CheckBox: return QAccessible::CheckBox;
        case R::Switch: return QAccessible::CheckBox;
        case R::ComboBox: return QAccessible::ComboBox;
        case R::Link: return QAccessible::Link;
        case R::Image: return QAccessible::Graphic;
        case R::ProgressIndicator: return QAccessible::ProgressBar;
        case R::Document: return QAccessible::Document;
        case R::Article: return QAccessible::Section;
    }
    return QAccessible::Grouping;
}

QString text_of(const ui::AccessNode& node, QAccessible::Text t) {
    switch (t) {
        case QAccessible::Name: return QString::fromStdString(node.label);
        case QAccessible::Description: return node.description ? QString::fromStdString(*node.description) : QString();
        case QAccessible::Value: return node.value ? QString::fromStdString(*node.value) : QString();
        default: return {};
    }
}

QAccessible::State state_of(const ui::AccessNode& node) {
    QAccessible::State s;
    if (node.selected) {
        s.selectable = true;
        s.selected = *node.selected;
    }
    if (node.expanded) {
        s.expandable = true;
        s.expanded = *node.expanded;
        s.collapsed = !*node.expanded;
    }
    if (node.disabled && *node.disabled) s.disabled = true;
    if (node.pressed) {
        s.checkable = true;
        s.checked = *node.pressed;
    }
    if (node.role == ui::AccessRole::TextInput) s.editable = true;
    if (node.key) s.focusable = true;
    if (node.role == ui::AccessRole::Text || node.role == ui::AccessRole::Article) s.readOnly = true;
    return s;
}

// One node of the tree, found by its identity in the current snapshot. It offers its key as
// actions and its value as read-only text.
class NodeAccessible : public QAccessibleInterface,
                       public QAccessibleActionInterface,
                       public QAccessibleTextInterface {
public:
    NodeAccessible(AccessBridge::Private& bridge, std::string identity)
        : bridge_(bridge), identity_(std::move(identity)) {}

    bool isValid() const override { return node() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return bridge_.window.windowHandle(); }
    QAccessibleInterface* parent() const override {
        Path path;
        if (!bridge_.resolve(identity_, &path)) return nullptr;
        if (path.empty()) return QAccessible::queryAccessibleInterface(&bridge_.window);
        path.pop_back();
        return bridge_.interface_for(path);
    }
    QAccessibleInterface* child(int index) const override {
        Path path;
        const auto* n = bridge_.resolve(identity_, &path);
        if (!n || index < 0 || index >= static_cast<int>(n->children.size())) return nullptr;
        path.push_back(index);
        return bridge_.interface_for(path);
    }
    int childCount() const override {
        const auto* n = node();
        return n ? static_cast<int>(n->children.size()) : 0;
    }
    // From the child's own place, not by walking the siblings: a list may hold thousands.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* node_child = dynamic_cast<const NodeAccessible*>(child);
        Path own, theirs;
        if (!node_child || !bridge_.resolve(identity_, &own) || !bridge_.resolve(node_child->identity_, &theirs))
            return -1;
        if (theirs.size() != own.size() + 1 || !std::equal(own.begin(), own.end(), theirs.begin())) return -1;
        return theirs.back();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const auto* n = node();
        if (!n) return nullptr;
        QPoint local = bridge_.window.mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < static_cast<int>(n->children.size()); ++i) {
            const auto& b = n->children[static_cast<std::size_t>(i)].bounds;
            if (b && b->contains({static_cast<float>(local.x()), static_cast<float>(local.y())})) return child(i);
        }
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        const auto* n = node();
        return n ? text_of(*n, t) : QString();
    }
    void setText(QAccessible::Text t, const QString& text) override {
        const auto* n = node();
        if (!n || !n->key || t != QAccessible::Value) return;
        const std::string key = *n->key;
        run({key, ui::SemanticKind::SetValue, text.toStdString()});
    }
    QRect rect() const override {
        const auto* n = node();
        if (!n || !n->bounds) return {};
        QPoint origin = bridge_.window.mapToGlobal(QPoint(0, 0));
        return QRect(origin.x() + static_cast<int>(n->bounds->x0), origin.y() + static_cast<int>(n->bounds->y0),
                     static_cast<int>(n->bounds->width()), static_cast<int>(n->bounds->height()));
    }
    QAccessible::Role role() const override {
        const auto* n = node();
        return n ? qt_role(n->role) : QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        const auto* n = node();
        if (!n) {
            QAccessible::State gone;
            gone.invalid = true;
            return gone;
        }
        return state_of(*n);
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        const auto* n = node();
        if (!n) return nullptr;
        if (type == QAccessible::ActionInterface && n->key) return static_cast<QAccessibleActionInterface*>(this);
        if (type == QAccessible::TextInterface && n->value) return static_cast<QAccessibleTextInterface*>(this);
        return nullptr;
    }

    // Actions: the first is the default one, what the node does when activated.
    QStringList actionNames() const override {
        const auto* n = node();
        if (!n || !n->key) return {};
        QStringList names{pressAction()};
        if (n->expanded) names << toggleAction();
        names << setFocusAction();
        return names;
    }
    void doAction(const QString& name) override {
        const auto* n = node();
        if (!n || !n->key) return;
        ui::SemanticKind kind = ui::SemanticKind::Activate;
        if (name == setFocusAction()) kind = ui::SemanticKind::Focus;
        else if (name == toggleAction()) kind = n->expanded.value_or(false) ? ui::SemanticKind::Collapse
                                                                             : ui::SemanticKind::Expand;
        else if (name != pressAction()) return;
        const std::string key = *n->key;
        run({key, kind, {}});
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // Text: the value, read-only, with neither caret nor selection.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString all = text(QAccessible::Value);
        if (end < 0 || end > all.size()) end = static_cast<int>(all.size());
        start = std::clamp(start, 0, end);
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(text(QAccessible::Value).size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    const ui::AccessNode* node() const { return bridge_.resolve(identity_, nullptr); }
    // Runs from the event loop, after the reader's call has been answered: an action that opens
    // a dialog must not hold the screen reader waiting. The node may be gone by then, so the
    // action carries everything it needs.
    void run(ui::SemanticAction action) const {
        AccessBridge::Private* bridge = &bridge_;
        QTimer::singleShot(0, &bridge_.window, [bridge, action = std::move(action)] {
            bridge->host.semantic(action);
            bridge->stale = true;
            if (bridge->request_frame) bridge->request_frame();
            else bridge->window.update();
        });
    }

    AccessBridge::Private& bridge_;
    std::string identity_;
};

// The window is a frame holding the tree's root. It must not say application: Qt's bridge maps
// an application-role interface back to the bus root, and the window would show to a screen
// reader as an endless chain of applications.
class WindowAccessible : public QAccessibleWidget {
public:
    WindowAccessible(QWidget* window, AccessBridge::Private& bridge)
        : QAccessibleWidget(window, QAccessible::Window), bridge_(bridge) {}

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        if (index != 0) return nullptr;
        bridge_.ensure_snapshot();
        return bridge_.interface_for(Path{});
    }
    int indexOfChild(const QAccessibleInterface* child) const override { return child && child == this->child(0) ? 0 : -1; }
    QAccessibleInterface* childAt(int x, int y) const override {
        QAccessibleInterface* root = child(0);
        return root && root->rect().contains(x, y) ? root : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            bridge_.ensure_snapshot();
            if (!bridge_.snapshot.label.empty()) return QString::fromStdString(bridge_.snapshot.label);
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::Role role() const override { return QAccessible::Window; }

private:
    AccessBridge::Private& bridge_;
};

AccessBridge::Private* g_bridge = nullptr;

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (g_bridge && object == &g_bridge->window) return new WindowAccessible(&g_bridge->window, *g_bridge);
    return nullptr;
}

void changed_state(QAccessible::State& changes, const std::optional<bool>& before, const std::optional<bool>& now,
                   const std::function<void(QAccessible::State&)>& mark) {
    if (before != now) mark(changes);
}

}  // namespace

QAccessibleInterface* AccessBridge::Private::interface_for(const Path& path) {
    ensure_snapshot();
    auto identity = identities.find(path);
    if (identity == identities.end()) return nullptr;
    if (auto it = registered.find(identity->second); it != registered.end())
        return QAccessible::accessibleInterface(it->second);
    auto* iface = new NodeAccessible(*this, identity->second);
    registered[identity->second] = QAccessible::registerAccessibleInterface(iface);
    return iface;
}

void AccessBridge::Private::index(const ui::AccessNode& node, const std::string& identity, Path& path,
                                  std::set<std::string>& keys) {
    paths[identity] = path;
    identities[path] = identity;
    std::map<std::string, int> seen;  // role and label → how many siblings had them before
    for (int i = 0; i < static_cast<int>(node.children.size()); ++i) {
        const ui::AccessNode& child = node.children[static_cast<std::size_t>(i)];
        std::string child_identity;
        if (child.key && keys.insert(*child.key).second) {
            child_identity = "key:" + *child.key;
        } else {
            const std::string shape = std::string(ui::access_role_name(child.role)) + ":" + child.label;
            child_identity = identity + "/" + shape + "#" + std::to_string(seen[shape]++);
        }
        path.push_back(i);
        index(child, child_identity, path, keys);
        path.pop_back();
    }
}

// Tells assistive technology what changed on a node it may hold: selection, expansion,
// availability, name and description.
void AccessBridge::Private::announce_changes(const ui::AccessNode& before, const Path& path) {
    const ui::AccessNode* now = at(path);
    auto id = registered.find(identities[path]);
    if (!now || id == registered.end()) return;
    QAccessibleInterface* iface = QAccessible::accessibleInterface(id->second);
    if (!iface) return;
    QAccessible::State changes;
    changed_state(changes, before.selected, now->selected, [](QAccessible::State& s) { s.selected = true; });
    changed_state(changes, before.expanded, now->expanded, [](QAccessible::State& s) {
        s.expanded = true;
        s.collapsed = true;
    });
    changed_state(changes, before.disabled, now->disabled, [](QAccessible::State& s) { s.disabled = true; });
    changed_state(changes, before.pressed, now->pressed, [](QAccessible::State& s) { s.checked = true; });
    if (changes != QAccessible::State()) {
        QAccessibleStateChangeEvent event(iface, changes);
        QAccessible::updateAccessibility(&event);
    }
    if (before.label != now->label) {
        QAccessibleEvent event(iface, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    if (before.description != now->description) {
        QAccessibleEvent event(iface, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void AccessBridge::Private::take_snapshot(bool from_frame) {
    stale = false;
    ui::AccessNode tree = host.root().accessibility();
    std::string json = ui::access_tree_json(tree);
    if (json == snapshot_json) {
        if (from_frame && unused_interfaces) drop_unused_interfaces();
        return;
    }

    // The nodes the reader holds interfaces for, as they were.
    std::map<std::string, ui::AccessNode> held;
    for (const auto& [identity, id] : registered) {
        auto place = paths.find(identity);
        if (place == paths.end()) continue;
        if (const ui::AccessNode* node = at(place->second)) {
            ui::AccessNode shallow = *node;
            shallow.children.clear();
            held.emplace(identity, std::move(shallow));
        }
    }
    const std::map<std::string, Path> old_paths = std::move(paths);

    snapshot = std::move(tree);
    snapshot_json = std::move(json);
    paths.clear();
    identities.clear();
    Path path;
    std::set<std::string> keys;
    index(snapshot, "root", path, keys);

    bool structure_changed = paths.size() != old_paths.size();
    for (auto& [identity, before] : held) {
        auto place = paths.find(identity);
        if (place == paths.end()) continue;
        if (old_paths.at(identity) != place->second) structure_changed = true;
        announce_changes(before, place->second);
    }
    if (!structure_changed)
        for (const auto& [identity, place] : paths)
            if (auto old = old_paths.find(identity); old == old_paths.end() || old->second != place) {
                structure_changed = true;
                break;
            }

    if (structure_changed) {
        QAccessibleEvent event(&window, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
    // Interfaces of nodes that are gone are dropped only between frames, never while one of
    // them may be answering a question.
    unused_interfaces = true;
    if (from_frame) drop_unused_interfaces();
}

void AccessBridge::Private::drop_unused_interfaces() {
    for (auto it = registered.begin(); it != registered.end();) {
        if (paths.count(it->first)) {
            ++it;
            continue;
        }
        QAccessible::deleteAccessibleInterface(it->second);
        it = registered.erase(it);
    }
    unused_interfaces = false;
}

AccessBridge::AccessBridge(QWidget& window, RootHost& host) : d_(new Private(window, host)) {
    g_bridge = d_;
    QAccessible::installFactory(factory);
}

AccessBridge::~AccessBridge() {
    QAccessible::removeFactory(factory);
    d_->forget_all();
    g_bridge = nullptr;
    delete d_;
}

void AccessBridge::set_frame_request(std::function<void()> request) { d_->request_frame = std::move(request); }

void AccessBridge::refresh() {
    // Without a listener the tree is not built at all; the first question rebuilds it.
    if (!QAccessible::isActive()) {
        d_->stale = true;
        return;
    }
    // A burst of changing frames (a drag, a sync pouring in) rebuilds the tree only now and
    // then: a long list makes it costly sixty times a second.
    // The window refreshes only after a frame that changed something, so whatever is put off
    // here is stale: a question rebuilds it at once, and the timer catches up without one.
    const auto now = std::chrono::steady_clock::now();
    if (const auto since = now - d_->last_snapshot; since < kQuietRefreshInterval) {
        d_->stale = true;
        if (!d_->catch_up.isActive())
            d_->catch_up.start(std::chrono::ceil<std::chrono::milliseconds>(kQuietRefreshInterval - since));
        return;
    }
    d_->catch_up.stop();
    d_->last_snapshot = now;
    d_->take_snapshot(/*from_frame=*/true);
}

}  // namespace mail::launch
