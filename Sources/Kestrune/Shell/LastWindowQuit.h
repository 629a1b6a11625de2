#pragma once
// Closing the last window ends the application. Qt counts every top-level window, the notch
// overlay's panel too, which is always on screen; the windows handed to `ignore` do not count.
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <vector>

namespace kestrune {

class LastWindowQuit : public QObject {
public:
    static LastWindowQuit& shared();

    void ignore(QWindow* window);
    // Whether a window the user can close is still shown.
    bool anyWindowLeft() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LastWindowQuit();
    void check();

    std::vector<QPointer<QWindow>> ignored_;
    bool checkPending_ = false;
};

}  // namespace kestrune
