// The random scene generator.
#include "effect/zqskarven.h"

// Audio thread (New Roll at a bar start). Not built yet: leaves the scene as
// it is.
void ZQSKARVEN::generateRandomScene(zq::Scene&) {}
