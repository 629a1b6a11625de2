#include "DesignSystem/SymbolTable.h"

#include <algorithm>
#include <mutex>

#include <QFontDatabase>
#include <QStringList>

#include "Support/Log.h"

namespace kestrune::SymbolTable {

namespace {

struct Entry {
    std::string_view name;
    char32_t codePoint;
};

// Sorted by name. The comment is the icon's own name in the font.
constexpr Entry kTable[] = {
        {"apple.logo", 0xE320},  // laptop_mac
        {"apple.terminal", 0xE30A},  // computer: a shell, told apart from codex's terminal
        {"arrow.clockwise", 0xE5D5},  // refresh
        {"arrow.clockwise.circle", 0xE2E7},  // change_circle
        {"arrow.counterclockwise", 0xE166},  // undo
        {"arrow.down.circle", 0xF181},  // arrow_circle_down
        {"arrow.down.left", 0xF1E5},  // south_west
        {"arrow.left.arrow.right", 0xE8D4},  // swap_horiz
        {"arrow.right", 0xE5C8},  // arrow_forward
        {"arrow.triangle.2.circlepath", 0xE627},  // sync
        {"arrow.triangle.branch", 0xE0B6},  // call_split
        {"arrow.triangle.merge", 0xEB98},  // merge
        {"arrow.triangle.pull", 0xF184},  // alt_route
        {"arrow.turn.down.right", 0xE5DA},  // subdirectory_arrow_right
        {"arrow.up.circle.fill", 0xF182},  // arrow_circle_up
        {"arrow.up.forward", 0xF1E1},  // north_east
        {"at", 0xE0E6},  // alternate_email
        {"bell", 0xE7F5},  // notifications_none
        {"bell.fill", 0xE7F4},  // notifications
        {"bolt", 0xEA0B},  // bolt
        {"bolt.badge.clock", 0xEA0A},  // schedule_send
        {"bolt.fill", 0xEA0B},  // bolt
        {"bolt.horizontal", 0xEC1C},  // electric_bolt
        {"bolt.horizontal.circle", 0xE932},  // offline_bolt
        {"bolt.slash", 0xE3E6},  // flash_off
        {"bolt.slash.fill", 0xE3E6},  // flash_off
        {"brain", 0xEA4A},  // psychology
        {"bubble.left.and.bubble.right", 0xE0BF},  // forum
        {"bubble.left.and.text.bubble.right", 0xE8AF},  // question_answer
        {"checklist", 0xE6B1},  // checklist
        {"checklist.checked", 0xE6B1},  // checklist
        {"checkmark", 0xE5CA},  // check
        {"checkmark.circle", 0xE92D},  // check_circle_outline
        {"checkmark.circle.fill", 0xE86C},  // check_circle
        {"checkmark.seal", 0xEF76},  // verified
        {"checkmark.shield", 0xE8E8},  // verified_user
        {"checkmark.shield.fill", 0xE8E8},  // verified_user
        {"chevron.down", 0xE5CF},  // expand_more
        {"chevron.left", 0xE5CB},  // chevron_left
        {"chevron.left.forwardslash.chevron.right", 0xE86F},  // code
        {"chevron.right", 0xE5CC},  // chevron_right
        {"chevron.up.chevron.down", 0xE5D7},  // unfold_more
        {"circle", 0xE836},  // radio_button_unchecked
        {"circle.circle", 0xE39E},  // adjust
        {"circle.dotted", 0xE3A2},  // blur_circular
        {"circle.hexagongrid", 0xEAA6},  // hive
        {"circle.inset.filled", 0xE837},  // radio_button_checked
        {"clock", 0xE8B5},  // schedule
        {"clock.arrow.circlepath", 0xE889},  // history
        {"clock.badge.checkmark", 0xE858},  // alarm_on
        {"clock.badge.xmark", 0xE857},  // alarm_off
        {"clock.fill", 0xE924},  // watch_later
        {"command", 0xEAE7},  // keyboard_command_key
        {"contextualmenu.and.cursorarrow", 0xE762},  // ads_click
        {"cpu", 0xE322},  // memory
        {"doc.on.doc", 0xE14D},  // content_copy
        {"doc.plaintext", 0xEF42},  // article
        {"doc.text", 0xE873},  // description
        {"doc.text.magnifyingglass", 0xE880},  // find_in_page
        {"ellipsis", 0xE5D3},  // more_horiz
        {"exclamationmark", 0xE645},  // priority_high
        {"exclamationmark.arrow.circlepath", 0xE629},  // sync_problem
        {"exclamationmark.triangle", 0xF083},  // warning_amber
        {"exclamationmark.triangle.fill", 0xE002},  // warning
        {"externaldrive", 0xE1DB},  // storage
        {"externaldrive.badge.timemachine", 0xE8BA},  // settings_backup_restore
        {"eye.slash", 0xE8F5},  // visibility_off
        {"eye.trianglebadge.exclamationmark", 0xE160},  // report
        {"folder", 0xE2C7},  // folder
        {"folder.badge.plus", 0xE2CC},  // create_new_folder
        {"gearshape", 0xE8B8},  // settings
        {"gearshape.fill", 0xE8B8},  // settings
        {"globe", 0xE80B},  // public
        {"hand.draw", 0xE155},  // gesture
        {"hand.raised", 0xE764},  // back_hand
        {"hand.raised.fill", 0xE925},  // pan_tool
        {"hourglass", 0xE88B},  // hourglass_empty
        {"info.circle.fill", 0xE88E},  // info
        {"key.fill", 0xE0DA},  // vpn_key
        {"keyboard", 0xE312},  // keyboard
        {"keyboard.badge.ellipsis", 0xE312},  // keyboard
        {"largecircle.fill.circle", 0xE837},  // radio_button_checked
        {"line.3.horizontal", 0xE25D},  // drag_handle: the pane grip, which must not read as a menu
        {"list.bullet.rectangle", 0xE0EE},  // list_alt
        {"magnifyingglass", 0xE8B6},  // search
        {"menubar.rectangle", 0xE069},  // web_asset
        {"mic", 0xE02A},  // mic_none
        {"mic.fill", 0xE029},  // mic
        {"minus.circle", 0xE15D},  // remove_circle_outline
        {"network", 0xEB2F},  // lan
        {"number", 0xE9EF},  // tag
        {"paintpalette", 0xE40A},  // palette
        {"paperclip", 0xE226},  // attach_file
        {"pause.circle", 0xE036},  // pause_circle_outline
        {"pause.circle.fill", 0xE1A2},  // pause_circle
        {"person.2.badge.gearshape", 0xF02E},  // manage_accounts
        {"person.3.sequence", 0xF233},  // groups
        {"phone.down.fill", 0xE0B1},  // call_end
        {"phone.fill", 0xE0B0},  // call
        {"photo", 0xE3F4},  // image
        {"pin.fill", 0xF10D},  // push_pin
        {"play.circle.fill", 0xE1C4},  // play_circle
        {"play.fill", 0xE037},  // play_arrow
        {"plus", 0xE145},  // add
        {"plus.circle", 0xE148},  // add_circle_outline
        {"plus.rectangle", 0xE146},  // add_box
        {"plus.square.on.square", 0xE02E},  // library_add
        {"point.3.connected.trianglepath.dotted", 0xE80D},  // share
        {"point.3.filled.connected.trianglepath.dotted", 0xE9F4},  // hub
        {"point.topleft.down.curvedto.point.bottomright.up", 0xE922},  // timeline
        {"puzzlepiece.extension", 0xE87B},  // extension
        {"questionmark", 0xEB8B},  // question_mark
        {"rectangle.3.group", 0xE8F1},  // view_quilt
        {"rectangle.grid.1x2", 0xE8E9},  // view_agenda
        {"rectangle.split.1x2", 0xE947},  // horizontal_split
        {"rectangle.split.2x1", 0xE949},  // vertical_split
        {"rectangle.split.3x1", 0xE8EC},  // view_column
        {"rectangle.stack", 0xE53B},  // layers
        {"rectangle.topthird.inset.filled", 0xE051},  // web
        {"scope", 0xE3B4},  // center_focus_strong
        {"server.rack", 0xE875},  // dns
        {"shippingbox", 0xE1A1},  // inventory_2
        {"sidebar.leading", 0xF114},  // view_sidebar
        {"sidebar.left", 0xF114},  // view_sidebar
        {"sidebar.right", 0xF114},  // view_sidebar
        {"slider.horizontal.3", 0xE429},  // tune
        {"sparkle", 0xE65F},  // auto_awesome
        {"sparkles", 0xE65F},  // auto_awesome
        {"speaker.slash", 0xE04F},  // volume_off
        {"speaker.wave.2.fill", 0xE050},  // volume_up
        {"square.and.arrow.down", 0xE2C4},  // file_download
        {"square.and.arrow.up", 0xE6B8},  // ios_share
        {"square.and.pencil", 0xE745},  // edit_note
        {"square.dashed", 0xE3C2},  // crop_free
        {"square.stack.3d.up", 0xE9E6},  // stacked_bar_chart
        {"stop.circle", 0xEF71},  // stop_circle
        {"stop.circle.fill", 0xEF71},  // stop_circle
        {"stop.fill", 0xE047},  // stop
        {"target", 0xE1B3},  // gps_fixed
        {"terminal", 0xEB8E},  // terminal
        {"terminal.fill", 0xEB8E},  // terminal
        {"text.alignleft", 0xE236},  // format_align_left
        {"text.bubble", 0xE0B7},  // chat
        {"text.magnifyingglass", 0xF02F},  // manage_search
        {"text.quote", 0xE244},  // format_quote
        {"textformat.abc", 0xE262},  // text_fields
        {"trash", 0xE872},  // delete
        {"trash.fill", 0xE872},  // delete
        {"tray.and.arrow.down", 0xE168},  // move_to_inbox
        {"tray.full", 0xE156},  // inbox
        {"wand.and.stars", 0xE663},  // auto_fix_high
        {"waveform", 0xE1B8},  // graphic_eq
        {"waveform.circle", 0xE1B8},  // multitrack_audio
        {"wifi", 0xE63E},  // wifi
        {"wrench.adjustable", 0xE869},  // build
        {"xmark", 0xE5CD},  // close
        {"xmark.circle", 0xE5C9},  // cancel
        {"xmark.octagon.fill", 0xE99A},  // dangerous
};

constexpr const char* kFontFile = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

std::mutex& missingMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& missing() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

std::optional<char32_t> codePoint(std::string_view name) {
    auto it = std::lower_bound(std::begin(kTable), std::end(kTable), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    if (it == std::end(kTable) || it->name != name) return std::nullopt;
    return it->codePoint;
}

std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : kTable) out.emplace_back(e.name);
    return out;
}

QString fontFamily() {
    static const QString family = [] {
        // Installed system-wide, it is usually known already; otherwise it is added from its file.
        if (QFontDatabase::families().contains("Material Icons")) return QString("Material Icons");
        int id = QFontDatabase::addApplicationFont(kFontFile);
        QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
        if (families.isEmpty()) {
            log::error("SymbolTable", std::string("the icon font is not installed: ") + kFontFile);
            return QString();
        }
        return families.front();
    }();
    return family;
}

QString glyph(const QString& name) {
    const std::string key = name.toStdString();
    if (auto cp = codePoint(key)) return QString::fromUcs4(&*cp, 1);
    if (key.empty()) return QString();
    std::lock_guard lock(missingMutex());
    auto& list = missing();
    if (std::find(list.begin(), list.end(), key) == list.end()) {
        list.push_back(key);
        log::error("SymbolTable", "no glyph for the symbol \"" + key + "\"");
    }
    return QString();
}

std::vector<std::string> missingNames() {
    std::lock_guard lock(missingMutex());
    return missing();
}

void clearMissingNames() {
    std::lock_guard lock(missingMutex());
    missing().clear();
}

}  // namespace kestrune::SymbolTable

namespace kestrune {

bool SymbolGlyphs::contains(const QString& name) const { return SymbolTable::codePoint(name.toStdString()).has_value(); }

}  // namespace kestrune
