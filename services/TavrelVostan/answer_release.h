// Release of the geo-layer answers. The handlers build every object and
// text of an answer with plain new, outside the runtime's own memory, so the
// context's destroy does not release them; these routines do. Each clears
// the pointers it follows. The texts a geo-object of BuildGeoObject shows
// from the cache are the cache's: its answer's loan ends with the answer.
#pragma once

#include "soapH.h"

void FreeGeoObject(ns3__geoObject* object);
void FreeGetGeoObjectsResponse(ns1__getGeoObjectsResponse& answer);
void FreeGetLayersResponse(ns1__getLayersResponse& answer);
void FreePerformActionResponse(ns1__performActionResponse& answer);

// Geo-objects released since the process started (for the tests that show
// an answer is released however its request ended).
long ReleasedGeoObjects();
