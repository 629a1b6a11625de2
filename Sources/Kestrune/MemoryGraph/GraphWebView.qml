// Places a graph controller's web view into the view. The web view is the controller's and
// outlives this host: leaving only unhooks it, so the next host shows the same drawn page.
import QtQuick
import Kestrune

Item {
    id: host
    objectName: "GraphWebView"
    required property GraphController controller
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
