// The board editor's viewport and pointer input: zoom and pan, the hit tests, item drags, the
// link being drawn and deletion.
#include <QTimer>
#include <cmath>

#include "Canvas/WorkflowCanvasController.h"
#include "Support/Dates.h"
#include "Support/UUID.h"
#include "Workflow/WorkflowRunVisuals.h"
#include "Workflow/WorkflowServices.h"

namespace kestrune {

namespace G = WorkflowLinkGeometry;

namespace {

// On macOS Qt reports Command as ControlModifier and the Control key as MetaModifier, so accepting
// both lets either key toggle.
bool toggles(int modifiers) { return modifiers & (Qt::MetaModifier | Qt::ControlModifier); }
bool option(int modifiers) { return modifiers & Qt::AltModifier; }
double distance(G::Point a, G::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Radii are in board units and hitTestNode scales them: at zoom 0.5 a context node is hit within
// 31 view units of its centre.
double hitRadius(WorkflowNodeKind kind) {
    switch (kind) {
        case WorkflowNodeKind::agent: return 32;
        case WorkflowNodeKind::cron: return 48;
        case WorkflowNodeKind::context: return 62;
        case WorkflowNodeKind::action: return 56;
    }
    return 32;
}

// Half the width of a card, where its ports sit (board units before the zoom).
double portOffset(WorkflowNodeKind kind) {
    switch (kind) {
        case WorkflowNodeKind::agent: return 32;
        case WorkflowNodeKind::cron: return 68;
        case WorkflowNodeKind::context: return 75;
        // outPortAt skips action nodes before asking for an offset, so this value only completes
        // the switch.
        case WorkflowNodeKind::action: return 0;
    }
    return 32;
}

}  // namespace

// MARK: - Viewport

double WorkflowCanvasController::clampZoom(double z) {
    // Every comparison with NaN is false, so std::clamp would hand it back unchanged and it would
    // spread into each position computed from the zoom.
    if (std::isnan(z)) return minZoom;
    return std::clamp(z, minZoom, maxZoom);
}

// Wheel, pinch, panning and centring all write the viewport through here. The zoom is clamped
// before the comparison, so zooming further at a limit compares equal and signals nothing.
void WorkflowCanvasController::setViewport(Size pan, double zoom) {
    zoom = clampZoom(zoom);
    if (pan == pan_ && zoom == zoom_) return;
    // Has to be read before zoom_ is overwritten below.
    const bool zoomed = zoom != zoom_;
    pan_ = pan;
    zoom_ = zoom;
    Q_EMIT viewportChanged();
    // Pan moves the whole layer; only a new zoom changes the links' shapes and what follows it.
    if (zoomed || pendingFromID_) refresh();
}

// Only stores the size: the view does not move, and centerView and viewportCenter use the new
// value on their next call.
void WorkflowCanvasController::setCanvasSize(double width, double height) { canvasSize_ = {width, height}; }

// Board to view coordinates: with zoom 2 and pan 100, board x 50 lands at 200. Pointer positions
// are in view coordinates, so the hit tests convert items this way rather than converting the
// pointer.
G::Point WorkflowCanvasController::displayPoint(double x, double y) const {
    return {x * zoom_ + pan_.width, y * zoom_ + pan_.height};
}

// Like displayPoint, plus the offset of a drag in progress. That offset is already in view units
// and is therefore not scaled, which lets an item follow the pointer before the board itself
// changes.
G::Point WorkflowCanvasController::nodeCenter(double x, double y, const std::string& id) const {
    Size d;
    if (auto it = dragOffsets_.find(id); it != dragOffsets_.end()) d = it->second;
    return {pan_.width + x * zoom_ + d.width, pan_.height + y * zoom_ + d.height};
}

std::optional<G::Point> WorkflowCanvasController::centerOf(const std::string& id, const WorkflowBoard& board) const {
    if (const WorkflowNode* n = board.node(id)) return G::Point{n->x, n->y};
    for (const auto& s : board.stages)
        if (s.id == id) return G::Point{s.x, s.y};
    // Nodes and stages store their centre, but a group stores its top left corner, so half its
    // size is added.
    for (const auto& g : board.groups)
        if (g.id == id) return G::Point{g.x + g.width / 2, g.y + g.height / 2};
    return std::nullopt;
}

// The inverse of displayPoint for the middle of the canvas: width 800, pan 100 and zoom 2 give
// (400 - 100) / 2 = 150. An axis whose result is not finite falls back to 200.
G::Point WorkflowCanvasController::viewportCenter() const {
    double x = (canvasSize_.width / 2 - pan_.width) / zoom_;
    double y = (canvasSize_.height / 2 - pan_.height) / zoom_;
    return {std::isfinite(x) ? x : 200, std::isfinite(y) ? y : 200};
}

void WorkflowCanvasController::centerView() {
    std::vector<G::Point> points;
    if (const WorkflowBoard* b = currentBoard()) {
        for (const auto& n : b->nodes) points.push_back({n.x, n.y});
        for (const auto& s : b->stages) points.push_back({s.x, s.y});
        for (const auto& g : b->groups) points.push_back({g.x + g.width / 2, g.y + g.height / 2});
    }
    // With nothing to frame, or before the canvas has a size, the view returns to the origin at
    // zoom 1.
    if (points.empty() || canvasSize_.width <= 0 || canvasSize_.height <= 0) {
        setViewport({0, 0}, 1.0);
        return;
    }
    double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (const auto& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // The box spans centres only, so 220 board units are added for the bodies around them; this
    // also keeps the divisor above zero for a single item. A spread of 780 on a canvas 500 wide
    // gives 500 / 1000 = 0.5. The upper limit of 1 keeps a small board from being enlarged.
    double fit = std::clamp(std::min(canvasSize_.height / (maxY - minY + 220), canvasSize_.width / (maxX - minX + 220)), 0.35, 1.0);
    double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    // Solves displayPoint for the pan that puts the box's middle at the canvas's middle: width
    // 500, fit 0.5 and cx 400 give a pan of 250 - 200 = 50.
    setViewport({canvasSize_.width / 2 - fit * cx, canvasSize_.height / 2 - fit * cy}, fit);
}

// The result tells the caller whether the event was used; it is true even when the zoom is already
// at its limit. Only the sign of the delta counts, not its size, and the unchanged pan keeps the
// board's origin in place on screen.
bool WorkflowCanvasController::wheel(double deltaY, int modifiers) {
    if (!option(modifiers) && (deltaY == 0 || std::isnan(deltaY))) return false;
    setViewport(pan_, zoom_ * (deltaY > 0 ? 1.06 : 0.94));
    return true;
}

void WorkflowCanvasController::magnify(double magnification) {
    setViewport(pan_, zoom_ * (magnification >= 0 ? 1.06 : 0.94));
}

// Needed at the start of each pinch: pinchChanged keeps a zoom that is already saved, so without
// this call a later pinch would scale from an earlier pinch's start.
void WorkflowCanvasController::pinchStarted() { pinchStartZoom_ = zoom_; }

void WorkflowCanvasController::pinchChanged(double scale) {
    // A pinch scales the zoom it found, so a pinch begun at zoom 2 continues from 2.
    if (!pinchStartZoom_) pinchStartZoom_ = zoom_;
    // The scale counts from the start of the pinch, so it multiplies the saved zoom: scales 1.1
    // and then 1.2 from zoom 1 end at 1.2, where multiplying the live zoom would reach 1.32.
    setViewport(pan_, *pinchStartZoom_ * scale);
}

// MARK: - Hit tests

std::optional<std::string> WorkflowCanvasController::hitTestNode(Point p) const {
    const WorkflowBoard* b = currentBoard();
    if (!b) return std::nullopt;
    std::optional<std::string> best;
    double bestDistance = 0;
    for (const auto& n : b->nodes) {
        double d = distance(p, displayPoint(n.x, n.y));
        if (d > hitRadius(n.kind) * zoom_) continue;
        // Where circles overlap the nearest centre wins, and on an exact tie the node earlier in
        // the list stays.
        if (!best || d < bestDistance) {
            best = n.id;
            bestDistance = d;
        }
    }
    return best;
}

std::optional<std::string> WorkflowCanvasController::outPortAt(Point p) const {
    const WorkflowBoard* b = currentBoard();
    if (!b) return std::nullopt;
    // Walks the list backwards, so where ports overlap the later node wins. The gear, stage and
    // group tests do the same.
    for (auto it = b->nodes.rbegin(); it != b->nodes.rend(); ++it) {
        if (it->kind == WorkflowNodeKind::action) continue;
        Point c = nodeCenter(it->x, it->y, it->id);
        // A schedule node centred at view x 300 with zoom 0.5 has its port at 300 + 34 = 334, hit
        // within 7.5 units.
        Point port{c.x + portOffset(it->kind) * zoom_, c.y};
        if (distance(p, port) <= 15 * zoom_) return it->id;
    }
    return std::nullopt;
}

std::optional<std::string> WorkflowCanvasController::gearAt(Point p) const {
    const WorkflowBoard* b = currentBoard();
    if (!b) return std::nullopt;
    for (auto it = b->nodes.rbegin(); it != b->nodes.rend(); ++it) {
        if (it->kind != WorkflowNodeKind::agent) continue;
        Point c = nodeCenter(it->x, it->y, it->id);
        // The gear's centre lies about 41 board units from the node's, down and to the right, so
        // its circle of 10 just cuts into the node's own hit circle of 32.
        if (distance(p, {c.x + 27 * zoom_, c.y + 31 * zoom_}) <= 10 * zoom_) return it->id;
    }
    return std::nullopt;
}

std::optional<std::string> WorkflowCanvasController::stageAt(Point p) const {
    const WorkflowBoard* b = currentBoard();
    if (!b) return std::nullopt;
    for (auto it = b->stages.rbegin(); it != b->stages.rend(); ++it) {
        Point c = nodeCenter(it->x, it->y, it->id);
        // Half extents: a stage is hit in a box of 128 by 44 board units around its centre.
        if (std::abs(p.x - c.x) <= 64 * zoom_ && std::abs(p.y - c.y) <= 22 * zoom_) return it->id;
    }
    return std::nullopt;
}

std::optional<std::string> WorkflowCanvasController::groupAt(Point p) const {
    const WorkflowBoard* b = currentBoard();
    if (!b) return std::nullopt;
    for (auto it = b->groups.rbegin(); it != b->groups.rend(); ++it) {
        // For a group, x and y are the top left corner, so the same conversion yields a corner
        // here, and the size is scaled separately.
        Point corner = nodeCenter(it->x, it->y, it->id);
        if (p.x >= corner.x && p.y >= corner.y && p.x <= corner.x + it->width * zoom_ && p.y <= corner.y + it->height * zoom_)
            return it->id;
    }
    return std::nullopt;
}

// In view units. Anything but an agent, including a stage or group id that names no node, gets 0.
double WorkflowCanvasController::portRadius(const std::string& id, const WorkflowBoard& board) const {
    const WorkflowNode* n = board.node(id);
    return n && n->kind == WorkflowNodeKind::agent ? 32 * zoom_ : 0;
}

std::optional<std::string> WorkflowCanvasController::hitTestLink(Point p) const {
    const WorkflowBoard* b = currentBoard();
    if (!b) return std::nullopt;
    std::optional<std::string> best;
    double bestDistance = 0;
    for (const auto& l : b->links) {
        auto from = centerOf(l.fromID, *b);
        auto to = centerOf(l.toID, *b);
        // A link whose end is not on the board has no position and cannot be hit.
        if (!from || !to) continue;
        // The ends go through nodeCenter with their ids, so a link is tested where it is shown
        // while one of its ends is being dragged.
        auto [s, e] = G::anchors(nodeCenter(from->x, from->y, l.fromID), nodeCenter(to->x, to->y, l.toID),
                                 portRadius(l.fromID, *b), portRadius(l.toID, *b));
        double d = G::distance(p, s, G::bowControl(s, e), e, 12);
        // The tolerance is in view units and, unlike the node radii, is not scaled, so a link is
        // as easy to hit at a low zoom as at a high one.
        if (d > 8) continue;
        if (!best || d < bestDistance) {
            best = l.id;
            bestDistance = d;
        }
    }
    return best;
}

std::optional<WorkflowLink> WorkflowCanvasController::selectedLink() const {
    const WorkflowBoard* b = currentBoard();
    // The selection mixes ids of nodes, stages, groups and links, so a single selected id that
    // belongs to no link falls through to the empty result.
    if (!b || selectedIDs_.size() != 1) return std::nullopt;
    for (const auto& l : b->links)
        if (l.id == *selectedIDs_.begin()) return l;
    return std::nullopt;
}

bool WorkflowCanvasController::isBackEdge(const WorkflowLink& link) const {
    const WorkflowBoard* b = currentBoard();
    if (!b) return false;
    // The link is judged as if it were about to be added to the rest, so it must not be among them
    // itself.
    std::vector<WorkflowLink> others;
    for (const auto& l : b->links)
        if (l.id != link.id) others.push_back(l);
    // The agent kind keeps the target's real kind out of the question, and the empty loop list
    // withholds the exemption for declared loops, so a link that already has a loop still counts.
    return WorkflowLinkRules::rejection(link.fromID, link.toID, others, WorkflowNodeKind::agent, {}) == DropRejection::wouldCycle;
}

// MARK: - Pointer

void WorkflowCanvasController::press(double x, double y, int modifiers) {
    (void)modifiers;
    Point p{x, y};
    Press next;
    next.start = p;
    // The order decides overlaps. An agent's port is centred 32 units out, right on the rim of its
    // hit circle, so testing the node first would swallow the port's inner half. Groups come last
    // because their member nodes can lie inside them.
    if (auto port = outPortAt(p)) {
        next.target = Press::Target::port;
        next.id = *port;
    } else if (auto gear = gearAt(p)) {
        next.target = Press::Target::gear;
        next.id = *gear;
    } else if (auto node = hitTestNode(p)) {
        next.target = Press::Target::item;
        next.id = *node;
        const WorkflowBoard* b = currentBoard();
        // A cancelled item press is ignored by both move and release, so an action node can be
        // neither dragged nor selected by clicking it.
        if (const WorkflowNode* n = b ? b->node(*node) : nullptr; n && n->kind == WorkflowNodeKind::action) next.cancelled = true;
    } else if (auto stage = stageAt(p)) {
        next.target = Press::Target::item;
        next.id = *stage;
    } else if (auto group = groupAt(p)) {
        next.target = Press::Target::item;
        next.id = *group;
        next.isGroup = true;
    }
    // Stored before startPending, which refreshes, and replaces whatever press was there.
    press_ = next;
    // This overwrites a link still pending from an earlier click, which then starts from the new
    // port instead.
    if (next.target == Press::Target::port) startPending(next.id, p);
}

void WorkflowCanvasController::move(double x, double y, int modifiers) {
    (void)modifiers;
    Point p{x, y};
    if (!press_) {
        hover(x, y);
        return;
    }
    Press& pr = *press_;
    // The whole way since the press, not the step since the last move. Each event can therefore
    // overwrite the previous offset, and skipped events add no error.
    Size t{p.x - pr.start.x, p.y - pr.start.y};
    double travelled = std::hypot(t.width, t.height);
    switch (pr.target) {
        case Press::Target::port:
            // Set by escapePressed while the button is still down.
            if (pr.cancelled) break;
            pr.moved = pr.moved || travelled > 0;
            pendingFromID_ = pr.id;
            pendingCursor_ = p;
            updateSnap(p);
            refresh();
            break;
        case Press::Target::item:
            if (pr.cancelled) break;
            // Less than 2 units still counts as a click. Once passed, the flag stays set, so
            // dragging back to the start remains a drag.
            if (!pr.moved && travelled < 2) break;
            pr.moved = true;
            dragChanged(pr.id, t, pr.isGroup);
            break;
        case Press::Target::background:
            if (!pr.moved && travelled < 4) break;
            pr.moved = true;
            // While an item carries a drag offset, the background does not pan.
            if (!dragOffsets_.empty()) break;
            // The pan is remembered at the first real move because t is a total: for moves at 5
            // and then 10, adding t to the live pan would shift by 15 instead of 10.
            if (!panStart_) panStart_ = pan_;
            setViewport({panStart_->width + t.width, panStart_->height + t.height}, zoom_);
            break;
        case Press::Target::gear: break;
    }
}

void WorkflowCanvasController::release(double x, double y, int modifiers) {
    if (!press_) return;
    // Copied and cleared first, so the gesture is already over when the handlers below run and
    // refresh.
    Press pr = *press_;
    press_.reset();
    Point p{x, y};
    Size t{p.x - pr.start.x, p.y - pr.start.y};
    switch (pr.target) {
        case Press::Target::port:
            if (pr.cancelled) break;
            // Measured from press to release, so a drag that returns to within 6 units of its
            // start counts as a click on the port.
            if (std::hypot(t.width, t.height) >= 6) finishPendingAt(p, modifiers);
            else {
                // A click on an out port: the link stays pending and follows the pointer.
                pendingFromID_ = pr.id;
                pendingCursor_ = p;
                updateSnap(p);
                refresh();
            }
            break;
        case Press::Target::item:
            if (pr.cancelled) break;
            if (pr.moved) {
                dragEnded(pr.id, t, pr.isGroup);
                break;
            }
            // The second click of a link begun by clicking a port: on a node it finishes the link,
            // on a stage or group it drops it.
            if (pendingFromID_) {
                const WorkflowBoard* b = currentBoard();
                if (b && b->node(pr.id)) finishPendingOnto(pr.id, modifiers);
                else cancelPending();
                break;
            }
            select(pr.id, modifiers);
            break;
        case Press::Target::background:
            if (pr.moved) {
                // Cleared so that the next pan starts from the pan of that moment.
                panStart_.reset();
                break;
            }
            click(p, modifiers);
            break;
        case Press::Target::gear:
            // The gear belongs to an agent, so with a link pending a click on it counts as a click
            // on that agent.
            if (pendingFromID_) {
                finishPendingOnto(pr.id, modifiers);
                refresh();
            } else {
                openAgentInspector(pr.id);
            }
            break;
    }
}

void WorkflowCanvasController::hover(double x, double y) {
    Point p{x, y};
    auto hovered = hitTestNode(p);
    // Pointer moves are frequent, so a refresh happens only when the hovered node changes or a
    // pending link has to follow the pointer.
    bool changed = hovered != hoveredNodeID_;
    hoveredNodeID_ = hovered;
    if (pendingFromID_) {
        pendingCursor_ = p;
        updateSnap(p);
        changed = true;
    }
    if (changed) refresh();
}

void WorkflowCanvasController::hoverExited() {
    if (!hoveredNodeID_) return;
    hoveredNodeID_.reset();
    refresh();
}

void WorkflowCanvasController::doubleClick(double x, double y) {
    if (auto stage = stageAt({x, y})) editStage(QString::fromStdString(*stage));
}

// Tests in the same order as press, without ports and gears. An empty map means nothing was hit;
// links are not offered here.
QVariantMap WorkflowCanvasController::contextTarget(double x, double y) const {
    Point p{x, y};
    const WorkflowBoard* b = currentBoard();
    if (!b) return {};
    if (auto id = hitTestNode(p)) {
        const WorkflowNode* n = b->node(*id);
        // at() throws for a missing key, so a new node kind needs an entry here.
        static const std::map<WorkflowNodeKind, const char*> words{{WorkflowNodeKind::agent, "agent"},
                                                                   {WorkflowNodeKind::cron, "schedule"},
                                                                   {WorkflowNodeKind::context, "context"},
                                                                   {WorkflowNodeKind::action, "output"}};
        return {{"id", QString::fromStdString(*id)}, {"label", QString("Delete ") + words.at(n->kind)}, {"isStage", false}};
    }
    if (auto id = stageAt(p)) return {{"id", QString::fromStdString(*id)}, {"label", "Delete stage"}, {"isStage", true}};
    if (auto id = groupAt(p)) return {{"id", QString::fromStdString(*id)}, {"label", "Delete group"}, {"isStage", false}};
    return {};
}

// Returns false when no link was pending, so the caller can tell that the key was not used.
bool WorkflowCanvasController::escapePressed() {
    if (!pendingFromID_) return false;
    // A port drag still held goes on without its link: later moves must not draw it again.
    if (press_ && press_->target == Press::Target::port) press_->cancelled = true;
    cancelPending();
    return true;
}

void WorkflowCanvasController::pointerCancelled() {
    // Read before the offsets are cleared below. They are dropped without commitDrag, so a dragged
    // item returns to its stored place, while a pan already applied stays.
    const bool dragging = !dragOffsets_.empty();
    press_.reset();
    panStart_.reset();
    dragOffsets_.clear();
    // cancelPending refreshes on its own, so the other branch refreshes only for a dropped drag.
    if (pendingFromID_) cancelPending();
    else if (dragging) refresh();
}

void WorkflowCanvasController::deletePressed() { deleteIDs(selectedIDs_); }

void WorkflowCanvasController::click(Point p, int modifiers) {
    // With a link pending, a background click only ends it; the selection is left alone.
    if (pendingFromID_) {
        cancelPending();
        return;
    }
    if (auto id = hitTestLink(p)) {
        select(*id, modifiers);
        const WorkflowBoard* b = currentBoard();
        auto run = shownRun();
        if (b && run)
            for (const auto& l : b->links) {
                if (l.id != *id) continue;
                EdgeRunState state = WorkflowRunVisuals::edgeState(l, run);
                auto source = run->nodeRun(l.fromID);
                // A result is opened only where there is something to show: a failed edge, or a
                // succeeded one whose source node has output.
                if (state == EdgeRunState::failed || (state == EdgeRunState::succeeded && source && source->output)) {
                    inspectAnchor_ = p;
                    inspectLinkID_ = l.id;
                }
                break;
            }
        // select has refreshed already, but before the inspect fields were set.
        refresh();
        return;
    }
    selectedIDs_.clear();
    refresh();
}

// MARK: - Selection, moving and deleting

void WorkflowCanvasController::select(const std::string& id, int modifiers) {
    if (toggles(modifiers)) {
        // erase returns 0 when the id was not selected, and only then is it added.
        if (!selectedIDs_.erase(id)) selectedIDs_.insert(id);
    } else {
        selectedIDs_ = {id};
    }
    refresh();
}

void WorkflowCanvasController::dragChanged(const std::string& id, Size translation, bool isGroup) {
    dragOffsets_[id] = translation;
    // Member nodes get the same offset as their group, so they move with it on screen during the
    // drag. commitDrag has to move the same set of nodes, or they would jump on release.
    if (const WorkflowBoard* b = currentBoard(); isGroup && b)
        if (std::any_of(b->groups.begin(), b->groups.end(), [&](const WorkflowGroup& g) { return g.id == id; }))
            for (const auto& n : b->nodes)
                if (n.groupID == id) dragOffsets_[n.id] = translation;
    refresh();
}

void WorkflowCanvasController::dragEnded(const std::string& id, Size translation, bool isGroup) {
    // The new position is committed before the offsets go, and the refresh comes last, when the
    // item no longer depends on its offset.
    commitDrag(id, translation, isGroup);
    dragOffsets_.clear();
    refresh();
}

void WorkflowCanvasController::commitDrag(const std::string& id, Size translation, bool isGroup) {
    const WorkflowBoard* current = currentBoard();
    if (!current) return;
    WorkflowBoard b = *current;
    // Back from view to board units: 30 units of pointer travel at zoom 0.5 move the item by 60.
    double dx = translation.width / zoom_, dy = translation.height / zoom_;
    auto group = std::find_if(b.groups.begin(), b.groups.end(), [&](const WorkflowGroup& g) { return g.id == id; });
    if (isGroup && group != b.groups.end()) {
        group->x += dx;
        group->y += dy;
        for (auto& n : b.nodes)
            if (n.groupID == id) {
                n.x += dx;
                n.y += dy;
            }
    } else if (auto node = std::find_if(b.nodes.begin(), b.nodes.end(), [&](const WorkflowNode& n) { return n.id == id; });
               node != b.nodes.end()) {
        node->x += dx;
        node->y += dy;
    } else if (auto stage = std::find_if(b.stages.begin(), b.stages.end(), [&](const WorkflowStage& s) { return s.id == id; });
               stage != b.stages.end()) {
        // A stage moves alone; the nodes it lists keep their own positions.
        stage->x += dx;
        stage->y += dy;
    }
    commit(b);
}

void WorkflowCanvasController::deleteItem(const QString& id) { deleteIDs({id.toStdString()}); }

void WorkflowCanvasController::deleteIDs(const std::set<std::string>& ids) {
    const WorkflowBoard* current = currentBoard();
    if (!current || ids.empty()) return;
    WorkflowBoard b = *current;
    std::erase_if(b.nodes, [&](const WorkflowNode& n) { return ids.count(n.id); });
    std::erase_if(b.stages, [&](const WorkflowStage& s) { return ids.count(s.id); });
    std::erase_if(b.groups, [&](const WorkflowGroup& g) { return ids.count(g.id); });
    // Holds links named directly and links that touch a removed item. The ids are kept because
    // loops refer to links only by id and are filtered after the links are gone.
    std::set<std::string> goneLinks;
    for (const auto& l : b.links)
        if (ids.count(l.id) || ids.count(l.fromID) || ids.count(l.toID)) goneLinks.insert(l.id);
    std::erase_if(b.links, [&](const WorkflowLink& l) { return goneLinks.count(l.id); });
    for (auto& s : b.stages) {
        std::erase_if(s.agentNodeIDs, [&](const std::string& id) { return ids.count(id); });
        std::erase_if(s.contextNodeIDs, [&](const std::string& id) { return ids.count(id); });
    }
    // Runs after the member lists are trimmed: a stage of two agents that loses one is left with 1
    // and goes, a stage of three stays with 2.
    std::erase_if(b.stages, [](const WorkflowStage& s) { return s.agentNodeIDs.size() < 2; });
    // What depended on the removed items goes too: a loop without its link, a stop rule naming a
    // node that is gone, and the group of a node whose group was deleted.
    std::erase_if(b.loops, [&](const WorkflowLoop& l) { return goneLinks.count(l.linkID); });
    // The lookup uses the edited copy, where the deleted nodes are already missing. A rounds stop
    // is skipped, as it is what the others are reset to.
    for (auto& l : b.loops)
        if (l.until.kind != WorkflowLoop::Stop::Case::rounds && !b.node(l.until.nodeID)) l.until = WorkflowLoop::Stop::rounds();
    for (auto& n : b.nodes)
        if (n.groupID && ids.count(*n.groupID)) n.groupID.reset();
    // deletePressed passes selectedIDs_ itself by reference, so this also empties ids. It must
    // stay after the last use of ids.
    selectedIDs_.clear();
    commit(b);
}

std::vector<std::string> WorkflowCanvasController::selectedAgentNodeIDs() const {
    std::vector<std::string> out;
    const WorkflowBoard* b = currentBoard();
    if (!b) return out;
    // The set yields its ids in sorted order, not in the order they were selected.
    for (const auto& id : selectedIDs_)
        if (const WorkflowNode* n = b->node(id); n && n->kind == WorkflowNodeKind::agent) out.push_back(id);
    return out;
}

// MARK: - Link drag

void WorkflowCanvasController::startPending(const std::string& nodeID, Point at) {
    // Set before updateSnap, which finds no target while no link is pending.
    pendingFromID_ = nodeID;
    pendingCursor_ = at;
    updateSnap(at);
    refresh();
}

void WorkflowCanvasController::updateSnap(Point at) {
    const WorkflowBoard* b = currentBoard();
    // The two snap fields change together: a node without a rejection is a target that would
    // accept the link, and no node means the pointer is over none.
    auto hit = pendingFromID_ && b ? hitTestNode(at) : std::nullopt;
    if (!hit) {
        snapNodeID_.reset();
        snapRejection_.reset();
        return;
    }
    snapNodeID_ = hit;
    snapRejection_ = WorkflowLinkRules::rejection(*pendingFromID_, *hit, b->links, b->node(*hit)->kind, b->loops);
}

void WorkflowCanvasController::cancelPending() {
    pendingFromID_.reset();
    pendingCursor_.reset();
    snapNodeID_.reset();
    snapRejection_.reset();
    refresh();
}

void WorkflowCanvasController::finishPendingAt(Point at, int modifiers) {
    if (auto hit = hitTestNode(at)) finishPendingOnto(*hit, modifiers);
    else cancelPending();
}

void WorkflowCanvasController::finishPendingOnto(const std::string& target, int modifiers) {
    if (!pendingFromID_) return;
    // Copied because cancelPending clears the field. Cancelling first ends the pending state on
    // every path below.
    const std::string source = *pendingFromID_;
    cancelPending();
    // A drop on the link's own source ends quietly, without the flash of a refused target.
    if (target == source) return;
    const WorkflowBoard* current = currentBoard();
    WorkflowNodeKind kind = WorkflowNodeKind::agent;
    if (current)
        if (const WorkflowNode* n = current->node(target)) kind = n->kind;
    // The drop asks the same rule the snap preview showed (declared loops exempt), so a target
    // shown as accepting never refuses.
    std::optional<DropRejection> rejection =
        current ? WorkflowLinkRules::rejection(source, target, current->links, kind, current->loops) : std::nullopt;
    // Alt turns a refusal for a cycle, and no other refusal, into a declared loop.
    if (option(modifiers) && current && rejection == DropRejection::wouldCycle) {
        WorkflowBoard b = *current;
        WorkflowLink link{uuid::make(), source, target, WorkflowLinkKind::revise};
        b.links.push_back(link);
        // The loop refers to its link by id, so both go into the same commit. It starts with 3
        // rounds and a plain rounds stop.
        b.loops.push_back(WorkflowLoop{uuid::make(), link.id, 3, WorkflowLoop::Stop::rounds()});
        commit(b);
        // The toggle keys are masked out so that the new link becomes the sole selection even when
        // one of them is held.
        select(link.id, modifiers & ~(Qt::MetaModifier | Qt::ControlModifier));
        return;
    }
    if (!current) return;
    // An outcome without a link makes applyOutcome flash the target instead of changing the board.
    if (rejection) applyOutcome({std::nullopt, target});
    else applyOutcome({WorkflowLink{uuid::make(), source, target, WorkflowLinkKind::then}, ""});
}

void WorkflowCanvasController::applyOutcome(const WorkflowLinkRules::DropOutcome& outcome) {
    if (!outcome.linked) {
        flashReject(outcome.rejectedNodeID);
        return;
    }
    const WorkflowBoard* current = currentBoard();
    if (!current) return;
    WorkflowBoard b = *current;
    b.links.push_back(*outcome.linked);
    commit(b);
}

void WorkflowCanvasController::flashReject(const std::string& id) {
    rejectedNodeID_ = id;
    refresh();
    QPointer<WorkflowCanvasController> self(this);
    QTimer::singleShot(rejectMillis, this, [self, id] {
        // If another node was refused in the meantime, the field holds its id and this older timer
        // leaves the newer flash alone.
        if (!self || self->rejectedNodeID_ != id) return;
        self->rejectedNodeID_.reset();
        self->refresh();
    });
}

std::optional<std::string> WorkflowCanvasController::snapRejectionLabel() const {
    if (!snapRejection_) return std::nullopt;
    switch (*snapRejection_) {
        // A pointer still over the source counts as a rejection but shows no text.
        case DropRejection::selfDrop: return std::nullopt;
        case DropRejection::duplicate: return "linked";
        case DropRejection::notATarget: return "no input";
        case DropRejection::wouldCycle: return "forward only \u00b7 Alt to loop";
    }
    return std::nullopt;
}

// The longer wording for the same cases as snapRejectionLabel; a new rejection needs an entry in
// both.
std::optional<std::string> WorkflowCanvasController::snapRejectionAccessibilityLabel() const {
    if (!snapRejection_) return std::nullopt;
    switch (*snapRejection_) {
        case DropRejection::selfDrop: return std::nullopt;
        case DropRejection::duplicate: return "linked. This edge already exists.";
        case DropRejection::notATarget: return "no input. Only agent nodes can receive a link.";
        case DropRejection::wouldCycle:
            return "forward only. Ordinary edges run forward only. To repeat work, declare this edge as a loop with a round "
                   "limit and a stop condition.";
    }
    return std::nullopt;
}

}  // namespace kestrune
