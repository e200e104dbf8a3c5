// SPDX-License-Identifier: Apache-2.0
/* Host interface: the global services, one record of operations per service, each
 * found by its exact name through the global lookup. Operations are listed in the
 * service's own order. */
#ifndef TARNIX_HOST_SERVICES_H
#define TARNIX_HOST_SERVICES_H

#include "host_scene.h"
#include "host_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_NODE_INPUT_FUNCS "NodeInputFuncs 5"
#define HOST_NODE_OUTPUT_FUNCS "NodeOutputFuncs 4"
#define HOST_NODE_FUNCS "NodeFuncs 2"
#define HOST_NODE_UTILITY_FUNCS "NodeUtilityFuncs 2"
#define HOST_ITEM_INFO "LW Item Info 8"
#define HOST_OBJECT_INFO "LW Object Info 12"
#define HOST_MT_UTIL "MultiThreading Utilities 3"
#define HOST_ENVELOPE_FUNCS "Animation Envelopes 2"
#define HOST_VPARM_FUNCS "LWVParmFuncs 3"
#define HOST_INSTANCE_UPDATE "Instance Update"
#define HOST_XPANEL_FUNCS "LWXPanel 2"

/* Connection types of inputs and outputs. */
#define HOST_NODE_COLOR 1
#define HOST_NODE_SCALAR 2
#define HOST_NODE_VECTOR 3
#define HOST_NODE_INTEGER 4

/* Event codes the host hands to an input's event callback. */
#define HOST_INPUT_EVENT_CONNECTED 0
#define HOST_INPUT_EVENT_DISCONNECTED 1
/* Something upstream of a connected input changed. */
#define HOST_INPUT_EVENT_CHANGED 2

/* The callback every input carries: (instance, input, event code, data); answers 1. */
typedef int32_t (*HostInputEventFunc)(void* instance, HostInput input, int32_t event, int32_t data);

/* "NodeInputFuncs 5" */
typedef struct HostNodeInputFuncs {
    /* Creates an input on a node. */
    HostInput (*create)(HostNode node, int32_t type, const char* name, HostInputEventFunc event);
    /* A connected input writes its value at the spot (3 doubles for colours and vectors,
     * 1 double for scalars, 1 int32 for integers); an unconnected one leaves it. */
    int32_t (*evaluate)(HostInput input, HostSpot* spot, void* value);
    /* Non-zero while the input is connected. */
    int32_t (*check)(HostInput input);
} HostNodeInputFuncs;

/* "NodeOutputFuncs 4" */
typedef struct HostNodeOutputFuncs {
    HostOutput (*create)(HostNode node, int32_t type, const char* name);
    /* Sets the value: 3 doubles for colours and vectors, 1 double for scalars. */
    void (*setValue)(HostValue value, const void* data);
} HostNodeOutputFuncs;

/* "NodeFuncs 2" */
typedef struct HostNodeFuncs {
    const char* (*nodeName)(HostNode node);
    HostChannelGroup (*channelGroup)(HostNode node);
    void (*updatePreview)(HostNode node);
} HostNodeFuncs;

/* Blend modes of "NodeUtilityFuncs 2", 0 to 13. */
#define HOST_BLEND_NORMAL 0
#define HOST_BLEND_ADDITIVE 1
#define HOST_BLEND_SUBTRACTIVE 2
#define HOST_BLEND_MULTIPLY 3
#define HOST_BLEND_SCREEN 4
#define HOST_BLEND_DARKEN 5
#define HOST_BLEND_LIGHTEN 6
#define HOST_BLEND_DIFFERENCE 7
#define HOST_BLEND_NEGATIVE 8
#define HOST_BLEND_COLOR_DODGE 9
#define HOST_BLEND_COLOR_BURN 10
#define HOST_BLEND_RED 11
#define HOST_BLEND_GREEN 12
#define HOST_BLEND_BLUE 13
#define HOST_BLEND_MODE_COUNT 14

/* "NodeUtilityFuncs 2" */
typedef struct HostNodeUtilityFuncs {
    /* result = blend of the first colour over the second with an opacity, mode 0 to 13. */
    void (*blend)(double result[3], const double first[3], const double second[3], double opacity,
                  int32_t mode);
} HostNodeUtilityFuncs;

/* Item types and placement parameters of "LW Item Info 8". */
#define HOST_ITEM_OBJECT 0
#define HOST_ITEM_W_RIGHT 1    /* the item's x axis in world coordinates */
#define HOST_ITEM_W_UP 2       /* its y axis */
#define HOST_ITEM_W_FORWARD 3  /* its z axis */
#define HOST_ITEM_W_POSITION 4 /* its origin */

/* "LW Item Info 8": the scene's items and their placements. A point p of an item's mesh
 * lies in the world at position + p.x * right + p.y * up + p.z * forward. */
typedef struct HostItemInfo {
    void* reserved;
    /* The first item of a type (HOST_ITEM_OBJECT) under a parent (0: the whole scene), or
     * 0 when there is none; then the one after an item, or 0. */
    HostItemId (*first)(int32_t type, HostItemId parent);
    HostItemId (*next)(HostItemId item);
    /* A placement parameter (HOST_ITEM_W_*) of the item at a time, into vector. */
    void (*param)(HostItemId item, int32_t param, double time, double vector[3]);
} HostItemInfo;

/* A mesh handle: the object's undeformed mesh as the host presents it. */
typedef struct HostMeshInfo HostMeshInfo;
typedef int32_t (*HostPointScanFunc)(void* data, HostPointId point);
typedef int32_t (*HostPolygonScanFunc)(void* data, HostPolygonId polygon);
struct HostMeshInfo {
    void* priv;
    int32_t (*numPoints)(HostMeshInfo* mesh);
    int32_t (*numPolygons)(HostMeshInfo* mesh);
    int32_t (*scanPoints)(HostMeshInfo* mesh, HostPointScanFunc callback, void* data);
    int32_t (*scanPolygons)(HostMeshInfo* mesh, HostPolygonScanFunc callback, void* data);
    int32_t (*polygonSize)(HostMeshInfo* mesh, HostPolygonId polygon);
    HostPointId (*polygonVertex)(HostMeshInfo* mesh, HostPolygonId polygon, int32_t vertex);
    void (*basePosition)(HostMeshInfo* mesh, HostPointId point, float position[3]);
};

/* "LW Object Info 12" */
typedef struct HostObjectInfo {
    /* The object's mesh handle, or null; the module passes 1 as the second argument. */
    HostMeshInfo* (*meshInfo)(HostItemId object, int32_t frozen);
} HostObjectInfo;

/* "MultiThreading Utilities 3" */
typedef struct HostMtUtilFuncs {
    HostMtUtil (*create)(int32_t mutexCount);
    void (*destroy)(HostMtUtil util);
    int32_t (*lock)(HostMtUtil util, int32_t mutex);
    int32_t (*unlock)(HostMtUtil util, int32_t mutex);
    /* The calling render thread's index. */
    int32_t (*threadIndex)(void);
} HostMtUtilFuncs;

/* "Animation Envelopes 2": required at activation, never called. */
typedef struct HostEnvelopeFuncs {
    void* reserved;
} HostEnvelopeFuncs;

/* Vparm types. */
#define HOST_VPARM_NUMBER 16
#define HOST_VPARM_DISTANCE 48
#define HOST_VPARM_ANGLE 64
#define HOST_VPARM_COLOR 85

/* "LWVParmFuncs 3" */
typedef struct HostVParmFuncs {
    HostVParm (*create)(int32_t type, int32_t envelopeType);
    void (*destroy)(HostVParm parm);
    int32_t (*setup)(HostVParm parm, const char* name, HostChannelGroup group, void* a, void* b,
                     void* c, void* d);
    const char* (*copy)(HostVParm to, HostVParm from);
    const char* (*load)(HostVParm parm, const HostLoadState* state);
    const char* (*save)(HostVParm parm, const HostSaveState* state);
    /* Writes the value at a time into value (1 or 3 doubles). */
    int32_t (*evaluate)(HostVParm parm, double time, void* reserved, double value[3]);
    /* Sets the value from 1 or 3 doubles. */
    int32_t (*setValue)(HostVParm parm, const double* value);
} HostVParmFuncs;

/* "Instance Update" */
typedef struct HostInstanceUpdateFuncs {
    int32_t (*update)(const char* className, void* instance);
} HostInstanceUpdateFuncs;

/* "LWXPanel 2" */

/* Control classes and data types of panel rows; an envelope kind names both. */
#define HOST_PANEL_COLOR_ENV "color-env"
#define HOST_PANEL_PERCENT_ENV "percent-env"
#define HOST_PANEL_FLOAT_ENV "float-env"
#define HOST_PANEL_DISTANCE_ENV "distance-env"
#define HOST_PANEL_ANGLE_ENV "angle-env"
#define HOST_PANEL_POPUP_CHOICE "iPopChoice"
#define HOST_PANEL_BOOLEAN "iBoolean"
#define HOST_PANEL_INFO "sInfo"
#define HOST_PANEL_INTEGER "integer"
#define HOST_PANEL_STRING "string"

/* Hint tags, with the words that follow each tag in a hint list:
 *   change notify  1 word: the notification callback (not null)
 *   label          3 words: a control id (0: the panel), a text, 0
 *   group end      control ids ended by a 0 word (at least one id)
 *   popup strings  3 words: a control id, a null-ended text list, 0
 *   minimum        2 words: a control id, the lower limit (an integer)
 *   maximum        2 words: a control id, the upper limit (an integer)
 * A list ends with a 0 tag. */
#define HOST_PANEL_HINT_CHANGE_NOTIFY 0x3D000F01u
#define HOST_PANEL_HINT_LABEL 0x3D000B03u
#define HOST_PANEL_HINT_GROUP_END 0x3D021481u
#define HOST_PANEL_HINT_POPUP 0x3D014503u
#define HOST_PANEL_HINT_MIN 0x3D014002u
#define HOST_PANEL_HINT_MAX 0x3D014102u

/* Events of a panel's change notification the node answers; others are ignored. */
#define HOST_PANEL_EVENT_PREVIEW 1 /* the node's preview is to be updated */
#define HOST_PANEL_EVENT_CHANGED 2 /* the instance is to be reported as changed */

typedef struct HostPanelControl {
    uint32_t id;
    const char* label;
    const char* controlClass;
} HostPanelControl;

typedef struct HostPanelData {
    uint32_t id;
    const char* label;
    const char* dataType;
} HostPanelData;

typedef uint64_t HostPanelHint; /* one word of a hint list: a tag or one of its arguments */
typedef void* (*HostPanelGetFunc)(void* instance, uint32_t id);
typedef int32_t (*HostPanelSetFunc)(void* instance, uint32_t id, void* value);
typedef void (*HostPanelNotifyFunc)(HostPanel panel, uint32_t controlId, uint32_t valueId,
                                    int32_t event);

typedef struct HostXPanelFuncs {
    HostPanel (*create)(int32_t type, const HostPanelControl* controls);
    void (*destroy)(HostPanel panel);
    void (*describe)(HostPanel panel, const HostPanelData* data, HostPanelGetFunc get,
                     HostPanelSetFunc set);
    void (*hint)(HostPanel panel, uint32_t id, const HostPanelHint* hints);
    void (*viewInstance)(HostPanel panel, void* instance);
    void (*setUserData)(HostPanel panel, uint32_t id, void* data);
    void* (*getUserData)(HostPanel panel, uint32_t id);
    void (*viewRefresh)(HostPanel panel);
} HostXPanelFuncs;

#ifdef __cplusplus
}
#endif

#endif
