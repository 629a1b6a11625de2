// Places a controller's web view into the pane. The web view is the controller's and outlives
// this host: leaving only unhooks it, so a later host shows the same page.
import QtQuick
import Kestrune

Item {
    id: host
    objectName: "BrowserWebView"
    required property BrowserController controller
    readonly property Item view: controller ? controller.webView : null

    function attach() {
        if (!view) return
        view.parent = host
        view.anchors.fill = host
    }
    onViewChanged: attach()
    Component.onCompleted: attach()
    Component.onDestruction: {
        if (view && view.parent === host) {
            view.anchors.fill = undefined
            view.parent = null
        }
    }
}
