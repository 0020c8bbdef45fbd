#include "resources/kvo_resources.h"

#include <QtCore/qglobal.h>

void initKvoResources()
{
    // One call per .qrc of this folder (the name is the file's base name) and one for
    // the generated translations resource.
    Q_INIT_RESOURCE(kvo_resources);
    Q_INIT_RESOURCE(kvo_shell_resources);
    Q_INIT_RESOURCE(kvo_settings_resources);
    Q_INIT_RESOURCE(kvo_tilecontrols_resources);
    Q_INIT_RESOURCE(kvo_timeline_resources);
    Q_INIT_RESOURCE(kvo_tileview_resources);
    Q_INIT_RESOURCE(kvo_translations);
}
