// What the board editor draws, derived from its state on every change: the rows of the node,
// link, stage and group layers and the view map of the toolbar, banners, card and sheets.
#include <QDateTime>
#include <algorithm>
#include <cmath>

#include "Agents/AgentModels.h"
#include "Canvas/WorkflowCanvasController.h"
#include "DesignSystem/AgentMark.h"
#include "Support/Dates.h"
#include "Support/Unicode.h"
#include "Workflow/WorkflowPlanner.h"
#include "Workflow/WorkflowRunVisuals.h"
#include "Workflow/WorkflowServices.h"

namespace kestrune {

namespace G = WorkflowLinkGeometry;

namespace {

// Why the node's turn failed, from the failed stage that holds it ("Error: …"); "" when unknown.
std::string agentFailure(const WorkflowRun& run, const std::string& nodeID) {
    static const std::string prefix = "Error: ";
    // Walks the stage runs from the back, so when several failed stages could hold the node, the
    // one latest in the list gives the reason.
    for (auto it = run.stageRuns.rbegin(); it != run.stageRuns.rend(); ++it) {
        if (it->state != WorkflowRunState::failed || it->summary.rfind(prefix, 0) != 0) continue;
        // A failed stage that lists no nodes counts for whichever node is asked about; one that
        // lists only other nodes is passed over.
        if (!it->nodeIDs.empty() && std::find(it->nodeIDs.begin(), it->nodeIDs.end(), nodeID) == it->nodeIDs.end()) continue;
        // The prefix is cut off: "Error: no pane" comes back as "no pane".
        return it->summary.substr(prefix.size());
    }
    return "";
}


QString q(const std::string& s) { return QString::fromStdString(s); }
// Whole milliseconds fit a double exactly, which is the number type QML works with; elapsedSince
// takes its start in the same unit.
double toMs(Date d) { return double(std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count()); }

const char* stateWord(WorkflowRunState s) {
    // There is no default case, so a compiler can warn when a new state is added here; the return
    // after the switch covers a value outside the enum.
    switch (s) {
        case WorkflowRunState::pending: return "pending";
        case WorkflowRunState::running: return "running";
        case WorkflowRunState::paused: return "paused";
        case WorkflowRunState::succeeded: return "succeeded";
        case WorkflowRunState::failed: return "failed";
        case WorkflowRunState::cancelled: return "cancelled";
    }
    return "";
}

// The theme colour a run state is shown in.
const char* stateColor(WorkflowRunState s) {
    // Pending and paused share one colour, so the state word or the badge text has to tell them
    // apart.
    switch (s) {
        case WorkflowRunState::pending: return "idle";
        case WorkflowRunState::running: return "running";
        case WorkflowRunState::paused: return "idle";
        case WorkflowRunState::succeeded: return "done";
        case WorkflowRunState::failed: return "error";
        case WorkflowRunState::cancelled: return "muted";
    }
    return "muted";
}

// True for the states a run can still leave. nodeBadge relies on it to call a node queued only
// while its turn may still come.
bool open(WorkflowRunState s) {
    return s == WorkflowRunState::pending || s == WorkflowRunState::running || s == WorkflowRunState::paused;
}

}  // namespace

// MARK: - Cards

std::set<std::string> WorkflowCanvasController::activeNodeIDs() const {
    std::set<std::string> out;
    const WorkflowBoard* b = currentBoard();
    // Only the active run lights cards. A finished or paused run that is shown for its badges adds
    // nothing here unless it is also activeRun_.
    if (!activeRun_ || !b) return out;
    for (const auto& sr : activeRun_->stageRuns) {
        if (sr.state != WorkflowRunState::running) continue;
        // The result is the union of the nodes the stage run recorded and the agents the board's
        // stage lists, so either source is enough to light a card. The set absorbs ids found in
        // both.
        out.insert(sr.nodeIDs.begin(), sr.nodeIDs.end());
        for (const auto& s : b->stages)
            if (s.id == sr.stageID) {
                out.insert(s.agentNodeIDs.begin(), s.agentNodeIDs.end());
                break;
            }
    }
    return out;
}

// Looks in the same two places as activeNodeIDs, the recorded nodes and the board's stage, but
// accepts a stage run in any state. A stage run whose stage has left the board still counts
// through its recorded nodes.
bool WorkflowCanvasController::nodeParticipates(const std::string& nodeID, const WorkflowRun& run) const {
    const WorkflowBoard* b = currentBoard();
    if (!b) return false;
    for (const auto& sr : run.stageRuns) {
        if (std::find(sr.nodeIDs.begin(), sr.nodeIDs.end(), nodeID) != sr.nodeIDs.end()) return true;
        for (const auto& s : b->stages)
            if (s.id == sr.stageID) {
                if (std::find(s.agentNodeIDs.begin(), s.agentNodeIDs.end(), nodeID) != s.agentNodeIDs.end()) return true;
                break;
            }
    }
    return false;
}

// Returns copies in board order. refreshView numbers the loop's stop entries by this order, so
// changing it would shift the index that marks the chosen stop.
std::vector<WorkflowNode> WorkflowCanvasController::scoredNodes() const {
    std::vector<WorkflowNode> out;
    if (const WorkflowBoard* b = currentBoard())
        for (const auto& n : b->nodes)
            if (n.agent && n.agent->gates && !n.agent->gates->empty()) out.push_back(n);
    return out;
}

// Falls back step by step: the node's own model, the profile's name, the bare profile id when no
// profile was found, and last "default". A model of "  fast " shows as "fast", and one made of
// blanks counts as not set.
std::string WorkflowCanvasController::modelCaption(const WorkflowAgentConfig* agent, const AgentLaunchProfile* profile) {
    if (agent && agent->model) {
        std::string m = unicode::trimmed(*agent->model);
        if (!m.empty()) return m;
    }
    if (profile) return profile->name;
    if (agent) return agent->profileID;
    return "default";
}

// Whole seconds, cut off and not rounded: 59.9 s gives "59s", 125 s gives "2m 5s" and 3725 s gives
// "62m 5s", as there is no hour step. Without a start it gives an ellipsis, and an end before the
// start gives "0s".
std::string WorkflowCanvasController::elapsedLabel(std::optional<Date> from, Date to) {
    if (!from) return "\u2026";
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(to - *from).count();
    if (seconds < 0) return "0s";
    if (seconds < 60) return std::to_string(seconds) + "s";
    return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
}

// Empty for a node outside loops and for a first attempt. When spans overlap, the first loop in
// board order that holds the node decides. With maxRounds 3, the second attempt reads "2/4" after
// the dot.
std::string WorkflowCanvasController::attemptSuffix(const std::string& nodeID) const {
    auto run = shownRun();
    const WorkflowBoard* b = currentBoard();
    if (!run || !b) return "";
    for (const auto& loop : b->loops) {
        auto span = WorkflowPlanner::loopSpan(loop, *b);
        if (std::find(span.begin(), span.end(), nodeID) == span.end()) continue;
        size_t count = run->attempts(nodeID).size();
        // A loop runs its span once and then up to maxRounds more times.
        if (count > 1) return " \u00b7 " + std::to_string(count) + "/" + std::to_string(loop.maxRounds + 1);
        return "";
    }
    return "";
}

std::optional<WorkflowCanvasController::Badge> WorkflowCanvasController::nodeBadge(const WorkflowNode& node) const {
    // Tested before the node's own record, so the node a run waits at shows as paused whatever
    // state its record holds.
    if (auto paused = pausedRun(); paused && paused->pausedNodeID == node.id) return Badge{"\u23f8 paused", "blocked", false, false, {}};
    auto run = shownRun();
    if (!run) return std::nullopt;
    if (auto record = run->nodeRun(node.id)) {
        switch (record->state) {
            // Reduced motion stops the pulse but not the ticking: the start time goes along so
            // that the seconds can be counted on without a refresh.
            case WorkflowRunState::running:
                return Badge{elapsedLabel(record->startedAt, dates::now()) + attemptSuffix(node.id), "running", !reduceMotion, true,
                             record->startedAt};
            // A record without an end time is measured up to now.
            case WorkflowRunState::succeeded:
                return Badge{"\u2713 " + elapsedLabel(record->startedAt, record->endedAt.value_or(dates::now())), "done", false, false, {}};
            case WorkflowRunState::failed: return Badge{"\u2715", "error", false, false, {}};
            // Pending, paused and cancelled records give a badge without text, which refreshNodes
            // hides. Returning here also keeps such a node from falling through to "queued" below.
            default: return Badge{"", "muted", false, false, {}};
        }
    }
    // A node with no record yet is queued only while the run is open; once the run has ended, a
    // node it never reached gets no badge.
    if (open(run->state) && nodeParticipates(node.id, *run)) return Badge{"queued", "muted", false, false, {}};
    return std::nullopt;
}

// Builds the same text as the running badge in nodeBadge, so the two must keep one format or the
// label would change shape at the first tick. The fraction of a millisecond is dropped.
QString WorkflowCanvasController::elapsedSince(double startedAtMs, const QString& nodeID) const {
    Date start{std::chrono::milliseconds(int64_t(startedAtMs))};
    return q(elapsedLabel(start, dates::now()) + attemptSuffix(nodeID.toStdString()));
}

// The pointer leads into the vector passed in, so it is valid only as long as that vector lives
// unchanged. Null when no profile has the node's id.
const AgentLaunchProfile* WorkflowCanvasController::profileFor(const WorkflowNode& node,
                                                               const std::vector<AgentLaunchProfile>& profiles) const {
    const std::string id = node.agent ? node.agent->profileID : std::string();
    for (const auto& p : profiles)
        if (p.id == id) return &p;
    return nullptr;
}

// MARK: - Layers

bool WorkflowCanvasController::edgesAnimated() const {
    auto run = shownRun();
    // WorkflowCanvasLinksItem asks this on viewChanged to start or stop its clock. A run that is
    // pending or paused leaves the links still.
    return !reduceMotion && run && run->state == WorkflowRunState::running;
}

void WorkflowCanvasController::refresh() {
    // The board is looked up once and handed to all steps, so they draw from one state. Without a
    // board each step still runs and clears its rows. The view comes last, so the rows are already
    // in place when viewChanged is sent.
    const WorkflowBoard* b = currentBoard();
    refreshNodes(b);
    refreshLinks(b);
    refreshItems(b);
    refreshView(b);
}

void WorkflowCanvasController::refreshNodes(const WorkflowBoard* b) {
    std::vector<WorkflowCanvasItemModel::Row> rows;
    if (b) {
        // Kept in a local for the whole loop because profileFor returns pointers into it.
        const auto profiles = agentProfiles();
        const auto active = activeNodeIDs();
        for (const auto& n : b->nodes) {
            QVariantMap v;
            Size d;
            // A drag is held apart from the stored position, in screen units. Divided by the zoom
            // it becomes board units: 30 points at zoom 1.5 shift the card by 20.
            if (auto it = dragOffsets_.find(n.id); it != dragOffsets_.end()) d = it->second;
            // Board units inside the layer that carries the pan and the zoom.
            v["bx"] = n.x + d.width / zoom_;
            v["by"] = n.y + d.height / zoom_;
            v["kind"] = q(std::string(workflowNodeKindNames().name(n.kind)));
            v["selected"] = bool(selectedIDs_.count(n.id));
            v["hovered"] = hoveredNodeID_ == n.id;
            v["source"] = pendingFromID_ == n.id;
            // While a link is being drawn, the cards other than its source offer their in port;
            // with no pending link this is false for all of them.
            v["inPort"] = pendingFromID_ && *pendingFromID_ != n.id;
            v["rejected"] = rejectedNodeID_ == n.id;
            QString snap;
            if (snapNodeID_ == n.id) {
                // Three outcomes for the card under the link's end: accepted gives "accent",
                // refused gives "error", and a drop back on the source card leaves the string
                // empty, so it is marked neither way.
                if (!snapRejection_) snap = "accent";
                else if (*snapRejection_ != DropRejection::selfDrop) snap = "error";
            }
            v["snap"] = snap;
            if (n.kind == WorkflowNodeKind::agent) {
                const AgentLaunchProfile* profile = profileFor(n, profiles);
                std::optional<QColor> tint = profile ? brandTint(profile->kind) : std::nullopt;
                // An invalid QVariant reaches QML as undefined, which marks a card without a brand
                // tint, either because no profile matched or because its kind has none.
                v["tint"] = tint ? QVariant(*tint) : QVariant();
                v["markKind"] = profile ? q(std::string(wireName(profile->kind))) : QString();
                std::string persona = n.agent ? n.agent->persona : "?";
                // Takes a whole grapheme and not a byte, so a persona that starts with an accented
                // letter or an emoji is not cut in the middle.
                v["letter"] = q(unicode::uppercased(unicode::graphemePrefix(persona, 1)));
                v["name"] = n.agent ? q(n.agent->persona) : QString("Agent");
                v["caption"] = q(modelCaption(n.agent ? &*n.agent : nullptr, profile));
                // A node without a configuration counts as enabled, and "off" below agrees with
                // that: it needs a configuration that is switched off.
                v["enabled"] = !n.agent || n.agent->enabled;
                v["lead"] = n.agent && n.agent->isLead;
                v["off"] = n.agent && !n.agent->enabled;
                v["active"] = bool(active.count(n.id));
                auto badge = nodeBadge(n);
                // A badge with empty text is treated as none. The badge keys below are absent when
                // nodeBadge returned nothing, so this flag has to be read before them.
                v["badge"] = bool(badge) && !badge->text.empty();
                if (badge) {
                    v["badgeText"] = q(badge->text);
                    v["badgeColor"] = q(badge->color);
                    v["badgePulses"] = badge->pulses;
                    v["badgeTicks"] = badge->ticks;
                    v["badgeStart"] = badge->startedAt ? toMs(*badge->startedAt) : 0.0;
                }
            } else if (n.kind == WorkflowNodeKind::cron) {
                char text[32];
                // Nine hours and five minutes give "9:05 daily". The buffer is filled and read
                // under the same test of n.cron, and snprintf cuts off a text longer than the
                // buffer.
                if (n.cron) std::snprintf(text, sizeof text, "%d:%02d daily", int(n.cron->hour), int(n.cron->minute));
                v["label"] = n.cron ? QString(text) : QString("\u2014:\u2014\u2014 daily");
            } else if (n.kind == WorkflowNodeKind::context) {
                double f = n.context ? n.context->indexedFraction : 0;
                // Must come before the clamp: comparisons with NaN are false, so clamp would hand
                // it on and the rounding below would have no defined result.
                if (std::isnan(f)) f = 0;
                f = std::clamp(f, 0.0, 1.0);
                v["title"] = n.context ? q(n.context->title) : QString("Context");
                v["location"] = n.context ? q(n.context->urlOrPath) : QString();
                v["fraction"] = f;
                // The share is rounded to a whole percent: 0.426 shows as "43% indexed".
                v["indexed"] = f == 1 ? QString("100% indexed") : QString::number(std::lround(f * 100)) + "% indexed";
            } else {
                v["path"] = n.action ? q(n.action->path) : QString("no path");
            }
            rows.push_back({q(n.id), v});
        }
    }
    // Also runs with an empty list when there is no board, which takes the old cards off the
    // canvas.
    nodes_.setRows(std::move(rows));
}

void WorkflowCanvasController::refreshLinks(const WorkflowBoard* b) {
    std::vector<WorkflowCanvasItemModel::Row> rows;
    // The layer carries pan and zoom: display points become layer points again.
    auto layer = [&](G::Point p) { return G::Point{(p.x - pan_.width) / zoom_, (p.y - pan_.height) / zoom_}; };
    // Takes display points, the space in which the anchors and the arrow size are given, and
    // stores layer points. With a pan of 100 and zoom 2, display x 300 is stored as 100. Stored
    // this way, the row stays right when the viewport moves.
    auto shape = [&](G::Point s, G::Point e, bool arrow, double arrowSize) {
        QVariantMap v;
        G::Point c = G::bowControl(s, e);
        G::Point ls = layer(s), lc = layer(c), le = layer(e);
        v["sx"] = ls.x;
        v["sy"] = ls.y;
        v["cx"] = lc.x;
        v["cy"] = lc.y;
        v["ex"] = le.x;
        v["ey"] = le.y;
        // The point halfway along a quadratic curve, at t = 0.5, which weighs start, control and
        // end by 1/4, 1/2 and 1/4. The painter hangs the label there.
        G::Point mid{0.25 * s.x + 0.5 * c.x + 0.25 * e.x, 0.25 * s.y + 0.5 * c.y + 0.25 * e.y};
        G::Point lm = layer(mid);
        v["mx"] = lm.x;
        v["my"] = lm.y;
        if (arrow) {
            // A quadratic curve arrives at its end in the direction from the control point to the
            // end, so the head follows the bow and not the straight line between the nodes.
            double ux = e.x - c.x, uy = e.y - c.y;
            // The lower bound avoids a division by zero when the control point falls on the end.
            double len = std::max(std::hypot(ux, uy), 0.0001);
            ux /= len;
            uy /= len;
            G::Point base{e.x - arrowSize * ux, e.y - arrowSize * uy};
            // (-uy, ux) is the direction turned by a right angle. For size 10 and a link heading
            // right, the two corners lie 10 behind the tip and 4.5 above and below it.
            G::Point a1 = layer({base.x + 0.45 * arrowSize * -uy, base.y + 0.45 * arrowSize * ux});
            G::Point a2 = layer({base.x - 0.45 * arrowSize * -uy, base.y - 0.45 * arrowSize * ux});
            v["a1x"] = a1.x;
            v["a1y"] = a1.y;
            v["a2x"] = a2.x;
            v["a2y"] = a2.y;
        }
        v["arrow"] = arrow;
        return v;
    };
    if (b) {
        const auto active = activeNodeIDs();
        // Rows are painted in list order, so the dashed lines from a stage to its agents, added
        // first, lie beneath the links between items.
        for (const auto& s : b->stages)
            for (const auto& id : s.agentNodeIDs) {
                const WorkflowNode* n = b->node(id);
                // A stage can list an id the board has no node for; that line is left out.
                if (!n) continue;
                QVariantMap v = shape(nodeCenter(s.x, s.y, s.id), nodeCenter(n->x, n->y, n->id), false, 0);
                v["dashed"] = true;
                v["active"] = bool(active.count(id));
                v["color"] = active.count(id) ? "running" : "star";
                v["selected"] = false;
                v["label"] = QString();
                // The prefix and both ids make the key unique for an agent that belongs to several
                // stages, and set it apart from plain link ids.
                rows.push_back({q("stage:" + s.id + ":" + id), v});
            }
        auto run = shownRun();
        for (const auto& l : b->links) {
            auto from = centerOf(l.fromID, *b);
            auto to = centerOf(l.toID, *b);
            // A link with a missing end gets no row, but stays on the board.
            if (!from || !to) continue;
            EdgeRunState state = WorkflowRunVisuals::edgeState(l, run);
            // A link also counts as active when the node it leads to is working, even if the run's
            // edge state does not say so.
            bool isActive = state == EdgeRunState::active || active.count(l.toID);
            bool selected = selectedIDs_.count(l.id);
            // Unlike the stage lines, which run from centre to centre, these ends are worked out
            // from both port radii.
            auto [s, e] = G::anchors(nodeCenter(from->x, from->y, l.fromID), nodeCenter(to->x, to->y, l.toID),
                                     portRadius(l.fromID, *b), portRadius(l.toID, *b));
            QVariantMap v = shape(s, e, true, selected || isActive ? 10 : 8);
            v["dashed"] = false;
            v["active"] = isActive;
            v["selected"] = selected;
            // Selection outranks the run state, and activity outranks a past result. The names are
            // looked up in the colour map of WorkflowCanvasLinksItem, where "plain" stands for the
            // secondary text colour.
            v["color"] = selected                               ? "accent"
                         : isActive                             ? "running"
                         : state == EdgeRunState::succeeded     ? "done"
                         : state == EdgeRunState::failed        ? "error"
                                                                : "plain";
            // A "then" link carries no label; the painter skips empty ones.
            v["label"] = l.kind == WorkflowLinkKind::then ? QString() : q(std::string(workflowLinkKindNames().name(l.kind)));
            rows.push_back({q(l.id), v});
        }
    }
    links_.setRows(std::move(rows));
    // Sent on each refresh, even if no row changed. The links are painted by hand from these rows,
    // so the signal is what brings a new picture.
    Q_EMIT linksChanged();
}

void WorkflowCanvasController::refreshItems(const WorkflowBoard* b) {
    std::vector<WorkflowCanvasItemModel::Row> stageRows, groupRows;
    if (b) {
        for (const auto& s : b->stages) {
            QVariantMap v;
            Size d;
            // The same conversion of a running drag into board units as for the node cards.
            if (auto it = dragOffsets_.find(s.id); it != dragOffsets_.end()) d = it->second;
            v["bx"] = s.x + d.width / zoom_;
            v["by"] = s.y + d.height / zoom_;
            v["label"] = q(s.label);
            v["caption"] = "STAGE \u00b7 " + q(unicode::uppercased(std::string(workflowStageKindNames().name(s.kind))));
            v["selected"] = bool(selectedIDs_.count(s.id));
            v["hasRun"] = false;
            // Only the active run colours a stage. The first stage run with the stage's id
            // decides, and runColor and runPulses exist only where hasRun is true.
            if (activeRun_)
                for (const auto& sr : activeRun_->stageRuns)
                    if (sr.stageID == s.id) {
                        v["hasRun"] = true;
                        v["runColor"] = stateColor(sr.state);
                        v["runPulses"] = sr.state == WorkflowRunState::running;
                        break;
                    }
            stageRows.push_back({q(s.id), v});
        }
        for (const auto& g : b->groups) {
            QVariantMap v;
            Size d;
            if (auto it = dragOffsets_.find(g.id); it != dragOffsets_.end()) d = it->second;
            v["bx"] = g.x + d.width / zoom_;
            v["by"] = g.y + d.height / zoom_;
            // The frame's size is in board units and is not touched by a drag, which moves the
            // origin alone.
            v["bw"] = g.width;
            v["bh"] = g.height;
            v["name"] = q(g.name);
            v["order"] = qint64(g.order);
            v["selected"] = bool(selectedIDs_.count(g.id));
            groupRows.push_back({q(g.id), v});
        }
    }
    stages_.setRows(std::move(stageRows));
    groups_.setRows(std::move(groupRows));
}

void WorkflowCanvasController::refreshView(const WorkflowBoard* b) {
    // Built from scratch on each refresh and compared with the old map at the end. Keys set inside
    // a branch are absent otherwise, so a reader must test the matching flag first.
    QVariantMap v;
    v["hasBoard"] = b != nullptr;
    v["boardName"] = b ? q(b->name) : QString("No board");
    QStringList names;
    for (const auto& x : boards_) names << q(x.name);
    v["boardNames"] = names;
    v["taskLabel"] = q(taskLabel());
    v["hasTask"] = hasTask();
    v["task"] = b ? q(b->task) : QString();
    v["hasStages"] = b && !b->stages.empty();
    v["runEnabled"] = runEnabled();
    v["runHelp"] = q(runHelp());
    v["runChip"] = bool(activeRun_);
    v["runCancellable"] = runCancellable();
    if (activeRun_) {
        v["runWord"] = stateWord(activeRun_->state);
        v["runColor"] = stateColor(activeRun_->state);
        v["runPulses"] = activeRun_->state == WorkflowRunState::running;
        // substr accepts an id shorter than eight characters and then takes all of it.
        v["runHelpText"] = q("Run " + activeRun_->id.substr(0, 8) + " \u00b7 " + activeRun_->trigger);
    }
    // A start that was refused, else why the board's last run could not go on: the run records
    // it in its stage, where nothing else on the canvas would show it.
    std::string refusal = runRefusal_.value_or("");
    // The stored failure speaks only when no start was refused and no run is active, so a new run
    // clears it from view.
    if (refusal.empty() && !activeRun_ && lastRun_ && lastRun_->state == WorkflowRunState::failed)
        for (const auto& stage : lastRun_->stageRuns)
            if (stage.state == WorkflowRunState::failed && !stage.summary.empty()) {
                const std::string prefix = "Error: ";
                // "Error: no pane" turns into "The last run failed: no pane"; a summary without
                // the prefix is used whole.
                std::string reason = stage.summary.rfind(prefix, 0) == 0 ? stage.summary.substr(prefix.size()) : stage.summary;
                refusal = "The last run failed: " + reason;
                break;
            }
    v["runRefusal"] = q(refusal);
    v["notice"] = actionNotice_ ? q(actionNotice_->text) : QString();
    v["noticeIsError"] = actionNotice_ && actionNotice_->isError;
    // The link being drawn and the refusal beside it.
    v["pending"] = false;
    if (b && pendingFromID_ && pendingCursor_)
        if (auto from = centerOf(*pendingFromID_, *b)) {
            G::Point target = *pendingCursor_;
            double radius = 0;
            // Over a card that accepts the link, the preview jumps to that card and stops at its
            // port radius. Over one that refuses it, or over none, it follows the cursor with
            // radius 0.
            if (snapNodeID_ && !snapRejection_)
                if (auto snap = centerOf(*snapNodeID_, *b)) {
                    target = nodeCenter(snap->x, snap->y, *snapNodeID_);
                    radius = portRadius(*snapNodeID_, *b);
                }
            auto [s, e] = G::anchors(nodeCenter(from->x, from->y, *pendingFromID_), target, portRadius(*pendingFromID_, *b), radius);
            G::Point c = G::bowControl(s, e);
            v["pending"] = true;
            // Start, control and end in display points, unlike the link rows, which hold layer
            // points.
            v["pendingPath"] = QVariantList{s.x, s.y, c.x, c.y, e.x, e.y};
        }
    auto label = snapRejectionLabel();
    // The visible label needs a cursor to stand beside; the accessible text below does not, and
    // falls back to the same label when it has no wording of its own.
    v["refusalLabel"] = label && pendingCursor_ ? q(*label) : QString();
    v["refusalAccessible"] = q(snapRejectionAccessibilityLabel().value_or(label.value_or("")));
    v["cursorX"] = pendingCursor_ ? pendingCursor_->x : 0.0;
    v["cursorY"] = pendingCursor_ ? pendingCursor_->y : 0.0;
    // Sheets and popovers.
    v["showAddAgent"] = showAddAgent_;
    v["showAddContext"] = showAddContext_;
    v["showCreateStage"] = showCreateStage_;
    v["showBoardRename"] = showBoardRename_;
    v["showTaskEditor"] = showTaskEditor_;
    v["showDryRun"] = showDryRun_;
    v["showConvertBoard"] = showConvertBoard_;
    v["confirmDeleteBoard"] = confirmDeleteBoard_;
    QVariantList profiles;
    AgentPane::Kind addKind = AgentPane::Kind::claude;
    for (const auto& p : agentProfiles()) {
        profiles.push_back(QVariantMap{{"id", q(p.id)}, {"name", q(p.name)}});
        // The chosen profile's kind selects the model presets below. If the chosen id matches no
        // profile, the initial kind stays in force.
        if (p.id == addAgentProfileID_) addKind = p.kind;
    }
    v["profiles"] = profiles;
    v["addAgentProfileID"] = q(addAgentProfileID_);
    QVariantList models;
    for (const auto& o : AgentModels::presets(addKind)) models.push_back(QVariantMap{{"label", q(o.label)}, {"token", q(o.token)}});
    v["models"] = models;
    v["addAgentModel"] = q(addAgentModel_);
    // Disabled agents are left out, so one that was picked earlier and then switched off is not
    // listed even if its id is still in stageParticipants_.
    QVariantList stageAgents;
    if (b)
        for (const auto& n : b->nodes)
            // An agent node without a configuration yet is listed by its id.
            if (n.kind == WorkflowNodeKind::agent && (!n.agent || n.agent->enabled))
                stageAgents.push_back(QVariantMap{{"id", q(n.id)},
                                                  {"persona", q(n.agent ? n.agent->persona : n.id)},
                                                  {"profileID", q(n.agent ? n.agent->profileID : std::string())},
                                                  {"isLead", n.agent && n.agent->isLead},
                                                  {"hasAgent", n.agent.has_value()},
                                                  {"picked", bool(stageParticipants_.count(n.id))}});
    v["stageAgents"] = stageAgents;
    v["stageKind"] = int(newStageKind_);
    v["stageLabel"] = q(newStageLabel_);
    if (convertPreview_) {
        QStringList notes;
        for (const auto& n : convertPreview_->notes) notes << q(n);
        v["convertNotes"] = notes;
        v["convertRefusal"] = convertPreview_->refusal ? q(*convertPreview_->refusal) : QString();
    }
    // The plan text is worked out only while its sheet is open, as this runs on every refresh.
    if (showDryRun_) {
        auto text = dryRunText();
        v["dryRunText"] = text ? q(*text) : QString("No board.");
        v["hasPlan"] = bool(text);
    }
    v["inspectAgentID"] = inspectAgentID_ ? q(*inspectAgentID_) : QString();
    v["inspectStageID"] = inspectStageID_ ? q(*inspectStageID_) : QString();
    // The link inspector bar.
    v["edgeInspector"] = false;
    if (auto link = selectedLink()) {
        v["edgeInspector"] = true;
        v["linkKind"] = int(link->kind);
        const WorkflowLoop* loop = nullptr;
        for (const auto& l : b->loops)
            if (l.linkID == link->id) {
                loop = &l;
                break;
            }
        // The loop section appears for a link that already has a loop and for a back edge that has
        // none yet; hasLoop tells the two apart.
        v["loopSection"] = loop || isBackEdge(*link);
        v["hasLoop"] = loop != nullptr;
        if (loop) {
            v["loopRounds"] = qint64(loop->maxRounds);
            // Entry 0 is the stop by rounds, and the scored nodes follow from entry 1.
            QStringList stops{"N rounds"};
            // A stop at a node that no longer scores matches no entry rather than "N rounds".
            int chosen = loop->until.kind == WorkflowLoop::Stop::Case::rounds ? 0 : -1;
            auto scored = scoredNodes();
            for (size_t i = 0; i < scored.size(); ++i) {
                stops << q("until " + (scored[i].agent ? scored[i].agent->persona : scored[i].id) + " passes");
                // With scored nodes A and B, a loop that stops at B gets index 2, one more than
                // its place in the list.
                if (loop->until.kind != WorkflowLoop::Stop::Case::rounds && loop->until.nodeID == scored[i].id) chosen = int(i) + 1;
            }
            v["loopStops"] = stops;
            v["loopStop"] = chosen;
        }
    }
    // The hand-off popover.
    v["handoff"] = false;
    if (b && inspectLinkID_)
        for (const auto& l : b->links) {
            if (l.id != *inspectLinkID_) continue;
            const WorkflowNode* from = b->node(l.fromID);
            const WorkflowNode* to = b->node(l.toID);
            auto run = shownRun();
            // The record is that of the link's source, since its output is what is handed over.
            // Without a shown run, or before the source had a turn, the popover opens with empty
            // fields.
            auto record = run ? run->nodeRun(l.fromID) : std::nullopt;
            v["handoff"] = true;
            v["handoffX"] = inspectAnchor_.x;
            v["handoffY"] = inspectAnchor_.y;
            v["handoffFrom"] = q(from && from->agent ? from->agent->persona : l.fromID);
            v["handoffTo"] = q(to && to->agent ? to->agent->persona : l.toID);
            // A record that has no end yet is measured from its start to its start and reads "0s";
            // this label does not count along.
            v["handoffDuration"] = record && record->startedAt
                                       ? q(elapsedLabel(record->startedAt, record->endedAt.value_or(*record->startedAt)))
                                       : QString();
            v["handoffFailed"] = record && record->state == WorkflowRunState::failed;
            v["handoffHasOutput"] = record && record->output.has_value();
            v["handoffOutput"] = record && record->output ? q(*record->output) : QString();
            v["handoffPane"] = record && record->paneID.has_value();
            break;
        }
    // The paused-run card.
    v["paused"] = false;
    if (auto run = pausedRun(); b && run && run->pausedNodeID)
        if (const WorkflowNode* n = b->node(*run->pausedNodeID)) {
            std::string persona = n->agent ? n->agent->persona : n->id;
            auto record = run->nodeRun(n->id);
            // Read for any pause, but shown only for a gate failure; a failed node replaces it
            // below with the reason from its stage.
            std::string failure = record && record->gateFailure ? *record->gateFailure : "";
            G::Point c = nodeCenter(n->x, n->y, n->id);
            v["paused"] = true;
            v["pausedHeadline"] = q(pauseHeadline(*run, persona));
            bool showFailure = run->pauseReason == WorkflowRun::PauseReason::gateFailed && !failure.empty();
            // An agent that failed says why too ("stopped at an approval question — answer it in
            // its pane, then retry"): the headline alone gives no cue what Retry needs first.
            if (run->pauseReason == WorkflowRun::PauseReason::nodeFailed) {
                failure = agentFailure(*run, n->id);
                showFailure = !failure.empty();
            }
            v["pausedFailure"] = showFailure ? q(failure) : QString();
            // Under its node, kept inside the canvas once the canvas has a size: clamped to an
            // unknown size the card would sit in the corner, over the first node.
            double px = std::max(c.x - 170, 8.0), py = std::max(c.y + 116, 8.0);
            // The card gives way to the left near the right edge: with a width of 1000 and a node
            // centre at 900, 730 becomes 652. The inner bound keeps the limit at 8 or more, so a
            // canvas narrower than the card does not push it past the left edge.
            if (canvasSize_.width > 0) px = std::min(std::max(canvasSize_.width - 348, 8.0), px);
            if (canvasSize_.height > 0) py = std::min(std::max(canvasSize_.height - 250, 8.0), py);
            v["pausedX"] = px;
            v["pausedY"] = py;
            // The flag is separate from the text so that a draft emptied by the user still differs
            // from no draft.
            v["pausedDraft"] = pausedTaskDraft_.has_value();
            v["pausedDraftText"] = pausedTaskDraft_ ? q(*pausedTaskDraft_) : QString();
            v["pausedBusy"] = pausedRequestRunID_.has_value();
        }
    // An unchanged map sends no signal, which spares the bindings that read it. The links item
    // also starts and stops its clock on this signal.
    if (v != view_) {
        view_ = v;
        Q_EMIT viewChanged();
    }
}

}  // namespace kestrune
