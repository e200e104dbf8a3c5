// SPDX-License-Identifier: Apache-2.0
/* Host interface: the module descriptor, server records and the records that
 * activation fills. Every record is laid out slot by slot in the host's order. */
#ifndef TARNIX_HOST_MODULE_H
#define TARNIX_HOST_MODULE_H

#include "host_scene.h"
#include "host_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_MODULE_SYNC 0x04121994u
#define HOST_MODULE_VERSION 3u
#define HOST_MODULE_MACHINE 0x300u
#define HOST_NODE_INTERFACE_VERSION 4
#define HOST_SERVER_NODE_GROUP 0x70000u

/* Server classes: the shading node and its panel. */
#define HOST_NODE_HANDLER_CLASS "NodeHandler"
#define HOST_NODE_INTERFACE_CLASS "NodeInterface"

/* Activation result codes. */
#define HOST_AFUNC_OK 0
#define HOST_AFUNC_BADVERSION 1
#define HOST_AFUNC_BADGLOBAL 2
#define HOST_AFUNC_BADLOCAL 3

/* A server activation: (interface version, global lookup, local record, server data). */
typedef int32_t (*HostActivateFunc)(int32_t version, HostGlobalFunc global, void* local,
                                    void* serverData);

/* One entry of a server's tag list; the list ends with an entry of tag 0 and text "". */
typedef struct HostServerTag {
    const char* text;
    uint32_t tag;
} HostServerTag;

/* One server the module offers; the array ends with an all-null record. */
typedef struct HostServerRecord {
    const char* className;
    const char* name;
    HostActivateFunc activate;
    const HostServerTag* tags;
} HostServerRecord;

/* The module descriptor, exported as `_mod_descrip`. */
typedef struct HostModuleDescriptor {
    uint32_t sync;
    uint32_t version;
    uint32_t machine;
    void* (*startup)(void);
    void (*shutdown)(void* startupResult);
    HostServerRecord* servers;
} HostModuleDescriptor;

/* Instance callbacks. `create` gets the record's private data, the node handle and an
 * out-parameter for an error text; the others answer an error text or null. */
typedef struct HostInstanceFuncs {
    void* priv;
    void* (*create)(void* priv, void* context, const char** error);
    void (*destroy)(void* instance);
    const char* (*copy)(void* to, void* from);
    const char* (*load)(void* instance, const HostLoadState* state);
    const char* (*save)(void* instance, const HostSaveState* state);
    const char* (*describe)(void* instance); /* never written by the module */
} HostInstanceFuncs;

/* Render callbacks. */
typedef struct HostRenderFuncs {
    const char* (*init)(void* instance, int32_t mode);
    void (*cleanup)(void* instance);
    const char* (*newTime)(void* instance, int32_t frame, double time);
} HostRenderFuncs;

/* The evaluation callback: (instance, spot, requested output, value handle). */
typedef void (*HostEvaluateFunc)(void* instance, HostSpot* spot, HostOutput output,
                                 HostValue value);

/* The local record of a "NodeHandler" activation. */
typedef struct HostNodeHandler {
    HostInstanceFuncs* inst;
    void* item; /* a second callbacks record the module never touches */
    HostRenderFuncs* rend;
    HostEvaluateFunc evaluate;
} HostNodeHandler;

/* The local record of a "NodeInterface" activation. */
typedef struct HostNodeInterface {
    void* instance; /* read: the instance whose panel is wanted */
    void* panel;    /* written: the instance's panel, or null */
    void* options;  /* written: null */
    void* command;  /* written: null */
} HostNodeInterface;

#ifdef __cplusplus
}
#endif

#endif
