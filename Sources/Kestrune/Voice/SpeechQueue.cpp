/*
 * Plays sentences in order while preparing at most one ahead. enqueue starts the loop; step takes
 * the prepared sentence or begins the next one, and arrived begins the following one before
 * handing the current audio to the player, whose callback queues another step. Callbacks carry the
 * generation they started under, and stop raises the counter, so older ones are ignored.
 */
#include "Voice/SpeechQueue.h"

#include <QPointer>

#include "Voice/WavPlayer.h"

namespace kestrune {

SpeechQueue::SpeechQueue(Synthesize synthesize, WavPlayer* player, Unplayable unplayable, QObject* parent)
    : QObject(parent), synthesize_(std::move(synthesize)), player_(player), unplayable_(std::move(unplayable)) {}

void SpeechQueue::enqueue(const std::string& text) {
    queue_.push_back(text);
    if (running_) return;
    running_ = true;
    step(generation_);
}

void SpeechQueue::stop() {
    queue_.clear();
    lookahead_.reset();
    running_ = false;
    ++generation_;
    player_->stop();
}

std::shared_ptr<SpeechQueue::Pending> SpeechQueue::begin(std::string text) {
    auto pending = std::make_shared<Pending>();
    pending->text = std::move(text);
    started_.push_back(pending->text);
    // Held weakly, so an answer for a lookahead that stop has dropped finds nothing to fill.
    std::weak_ptr<Pending> weak = pending;
    synthesize_(pending->text, [weak](std::optional<std::string> audio) {
        auto p = weak.lock();
        if (!p) return;
        p->ready = true;
        p->audio = std::move(audio);
        // A lookahead that is ready early has no waiter yet; step later sees the ready flag and
        // goes straight on.
        if (auto waiter = std::move(p->waiter)) waiter();
    });
    return pending;
}

void SpeechQueue::step(int generation) {
    if (generation != generation_) return;
    std::shared_ptr<Pending> current = std::move(lookahead_);
    lookahead_.reset();
    if (!current) {
        if (queue_.empty()) {
            running_ = false;
            return;
        }
        std::string text = std::move(queue_.front());
        queue_.pop_front();
        current = begin(std::move(text));
    }
    if (current->ready) {
        arrived(generation, current);
        return;
    }
    QPointer<SpeechQueue> self(this);
    // The closure holds its own Pending, which keeps it alive until synthesis answers, as begin
    // holds it only weakly.
    current->waiter = [self, generation, current] {
        if (self) self->arrived(generation, current);
    };
}

void SpeechQueue::arrived(int generation, std::shared_ptr<Pending> current) {
    if (generation != generation_) return;
    if (!queue_.empty()) {
        std::string text = std::move(queue_.front());
        queue_.pop_front();
        // With A, B and C queued, B is begun once A's audio has arrived, and C once B's has.
        lookahead_ = begin(std::move(text));
    }
    if (!current->audio) {
        if (unplayable_) unplayable_(current->text);
        step(generation);
        return;
    }
    QPointer<SpeechQueue> self(this);
    const std::string sentence = current->text;
    player_->play(*current->audio, [self, generation, sentence](bool played) {
        if (!self || generation != self->generation_) return;
        if (!played && self->unplayable_) self->unplayable_(sentence);
        // Later, so that a long run of unplayable sentences does not nest.
        QMetaObject::invokeMethod(self, [self, generation] { if (self) self->step(generation); }, Qt::QueuedConnection);
    });
}

}  // namespace kestrune
