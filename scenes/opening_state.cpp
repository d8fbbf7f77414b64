// The opening state: the settings a performance starts from, put back when
// the transport starts at the beginning of the song.
#include "effect/zqskarven.h"

// Audio thread (a restart). Not built yet: restores nothing, so a restart
// keeps the current settings.
void ZQSKARVEN::restoreOpenState() {}
