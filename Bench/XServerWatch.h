#pragma once
// What the X server sees, timed by this process's own connection to it: a top-level window
// mapped, drawing landing on the screen (Damage on the root window), keys sent through XTEST as
// a keyboard would, and the screen's pixels. A program's own signals (a frame swapped, a socket
// answering) can run ahead of what reaches the screen; these cannot.
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class XServerWatch {
public:
    using Clock = std::chrono::steady_clock;
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
        bool intersects(const Rect& o) const {
            return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
        }
    };
    struct Mapped {
        xcb_window_t window = 0;
        Rect frame;
        Clock::time_point at;
    };

    // On $DISPLAY; ok() is false without a server or without its DAMAGE and XTEST extensions.
    XServerWatch() {
        conn_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn_, &xcb_damage_id);
        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(conn_, &xcb_test_id);
        if (!damage || !damage->present || !xtest || !xtest->present) return;
        damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(conn_, xcb_damage_query_version(conn_, 1, 1), nullptr));
        uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        // Every rectangle drawn anywhere on the screen, as it lands.
        xcb_damage_damage_t d = xcb_generate_id(conn_);
        xcb_damage_create(conn_, d, root_, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(conn_);
        ok_ = true;
    }
    ~XServerWatch() {
        if (conn_) xcb_disconnect(conn_);
    }
    XServerWatch(const XServerWatch&) = delete;
    XServerWatch& operator=(const XServerWatch&) = delete;

    bool ok() const { return ok_; }
    xcb_window_t root() const { return root_; }

    // Forgets the events so far: what comes after this call counts.
    void drain() {
        xcb_flush(conn_);
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) free(e);
    }

    // The first top-level window at least `minWidth` wide mapped before `deadline`.
    std::optional<Mapped> waitForMap(Clock::time_point deadline, int minWidth = 300) {
        std::optional<Mapped> found;
        wait(deadline, [&](xcb_generic_event_t* e, Clock::time_point at) {
            if ((e->response_type & 0x7f) != XCB_MAP_NOTIFY) return false;
            auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
            if (m->event != root_) return false;
            auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, m->window), nullptr);
            if (!g) return false;
            Rect frame{g->x, g->y, g->width, g->height};
            free(g);
            if (frame.width < minWidth) return false;
            found = Mapped{m->window, frame, at};
            return true;
        });
        return found;
    }

    // Where a window is now, and its size.
    std::optional<Rect> geometry(xcb_window_t window) {
        auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr);
        if (!g) return std::nullopt;
        Rect r{g->x, g->y, g->width, g->height};
        free(g);
        return r;
    }

    // When drawing first lands in `area` of the screen before `deadline`, and how much of it the
    // rectangles of that moment cover.
    std::optional<Clock::time_point> waitForDrawing(const Rect& area, Clock::time_point deadline) {
        std::optional<Clock::time_point> when;
        wait(deadline, [&](xcb_generic_event_t* e, Clock::time_point at) {
            if ((e->response_type & 0x7f) != damageEvent_) return false;
            auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
            Rect r{d->area.x, d->area.y, d->area.width, d->area.height};
            if (!r.intersects(area)) return false;
            when = at;
            return true;
        });
        return when;
    }

    // When the first frame a program drew lands in `area` before `deadline`: the first drawing
    // there after which the area holds more than one colour. A window with a background colour
    // is filled with it by the server itself as it maps, before its program draws anything; that
    // fill is no frame. The time is the drawing's, read before its pixels are.
    std::optional<Clock::time_point> waitForFrame(const Rect& area, Clock::time_point deadline) {
        std::optional<Clock::time_point> when;
        wait(deadline, [&](xcb_generic_event_t* e, Clock::time_point at) {
            if ((e->response_type & 0x7f) != damageEvent_) return false;
            auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
            if (!Rect{d->area.x, d->area.y, d->area.width, d->area.height}.intersects(area) || !drawnOn(area)) return false;
            when = at;
            return true;
        });
        return when;
    }

    // Whether `area` of the screen holds more than one colour now.
    bool drawnOn(const Rect& area) {
        // Only what is on the screen can be read back.
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
        const int x1 = std::min(area.x + area.width, int(screen->width_in_pixels));
        const int y1 = std::min(area.y + area.height, int(screen->height_in_pixels));
        if (x1 <= x0 || y1 <= y0) return false;
        const std::string image = pixels(Rect{x0, y0, x1 - x0, y1 - y0});
        if (image.size() < 8) return false;
        uint32_t first = 0, pixel = 0;
        std::memcpy(&first, image.data(), 4);
        for (size_t at = 4; at + 4 <= image.size(); at += 4) {
            std::memcpy(&pixel, image.data() + at, 4);
            if ((pixel ^ first) & 0xffffff) return true;
        }
        return false;
    }

    // Calls `drawn` with each rectangle drawn until it returns true or `deadline` passes.
    bool watchDrawing(Clock::time_point deadline, const std::function<bool(const Rect&, Clock::time_point)>& drawn) {
        return wait(deadline, [&](xcb_generic_event_t* e, Clock::time_point at) {
            if ((e->response_type & 0x7f) != damageEvent_) return false;
            auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
            return drawn(Rect{d->area.x, d->area.y, d->area.width, d->area.height}, at);
        });
    }

    // The keycode that types `keysym` unshifted; 0 when the keyboard has none.
    xcb_keycode_t keycodeOf(uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map = xcb_get_keyboard_mapping_reply(conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, uint8_t(count)), nullptr);
        if (!map) return 0;
        xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t found = 0;
        for (int k = 0; k < count && !found; ++k)
            if (syms[k * map->keysyms_per_keycode] == keysym) found = xcb_keycode_t(setup->min_keycode + k);
        free(map);
        return found;
    }

    // A key pressed and released as the keyboard would, to the window with the focus.
    void typeKey(xcb_keycode_t key) {
        xcb_test_fake_input(conn_, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(conn_, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(conn_);
    }

    // The keyboard's focus to `window`, as a window manager gives it.
    void focus(xcb_window_t window) {
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(conn_);
    }

    // A click of the first button at a point of the screen.
    void click(int x, int y) {
        xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(x), int16_t(y), 0);
        xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(conn_);
    }

    // The screen's pixels in `area`, as the server holds them now.
    std::string pixels(const Rect& area) {
        auto* image = xcb_get_image_reply(conn_,
                                          xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(area.x), int16_t(area.y),
                                                        uint16_t(area.width), uint16_t(area.height), ~0u),
                                          nullptr);
        if (!image) return {};
        std::string out(reinterpret_cast<const char*>(xcb_get_image_data(image)), size_t(xcb_get_image_data_length(image)));
        free(image);
        return out;
    }

private:
    // Reads events as they come until `take` returns true or `deadline` passes; each is timed
    // when it is read off the connection.
    bool wait(Clock::time_point deadline, const std::function<bool(xcb_generic_event_t*, Clock::time_point)>& take) {
        xcb_flush(conn_);
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
                bool done = take(e, Clock::now());
                free(e);
                if (done) return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || xcb_connection_has_error(conn_)) return false;
            pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
            ::poll(&p, 1, int(std::min<long long>(left, 100)));
        }
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    uint8_t damageEvent_ = 0;
    bool ok_ = false;
};

}  // namespace bench
