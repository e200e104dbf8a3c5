// SPDX-License-Identifier: Apache-2.0
/* Host interface: the save and load states of a scene. Every operation takes the
 * state's own data handle first. */
#ifndef TARNIX_HOST_SCENE_H
#define TARNIX_HOST_SCENE_H

#include "host_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A block identifier with its token text; a table of them ends with {0, null}. */
typedef struct HostBlockIdent {
    uint32_t id;
    const char* token;
} HostBlockIdent;

typedef struct HostSaveState {
    void* data;
    void (*beginBlock)(void* data, const HostBlockIdent* ident, int32_t leaf);
    void (*writeFloats)(void* data, const float* values, int32_t count);
    void (*writeInts)(void* data, const int32_t* values, int32_t count);
    void (*endBlock)(void* data);
} HostSaveState;

typedef struct HostLoadState {
    void* data;
    /* The identifier of the next block if it is one of the table's, else 0. */
    uint32_t (*findBlock)(void* data, const HostBlockIdent* table);
    int32_t (*readFloats)(void* data, float* values, int32_t count);
    int32_t (*readInts)(void* data, int32_t* values, int32_t count);
    void (*endBlock)(void* data);
} HostLoadState;

#ifdef __cplusplus
}
#endif

#endif
