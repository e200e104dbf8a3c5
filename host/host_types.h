// SPDX-License-Identifier: Apache-2.0
/* Host interface: basic types shared by every service record.
 *
 * Handles are opaque pointers owned by the host. Item, point and polygon identifiers are
 * opaque 64-bit values: the module compares them for equality (and orders point
 * identifiers as unsigned numbers), never treats them as indices. */
#ifndef TARNIX_HOST_TYPES_H
#define TARNIX_HOST_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t HostItemId;    /* an item (object) of the scene; 0 is no item */
typedef uint64_t HostPointId;   /* a point of an object's mesh */
typedef uint64_t HostPolygonId; /* a polygon of an object's mesh */

typedef struct HostNodeTy* HostNode;                 /* a node of the node graph */
typedef struct HostInputTy* HostInput;               /* an input of a node */
typedef struct HostOutputTy* HostOutput;             /* an output of a node */
typedef struct HostValueTy* HostValue;               /* receives one output value */
typedef struct HostVParmTy* HostVParm;               /* an animatable parameter */
typedef struct HostChannelGroupTy* HostChannelGroup; /* where a vparm's channels live */
typedef struct HostPanelTy* HostPanel;               /* a property panel */
typedef struct HostMtUtilTy* HostMtUtil;             /* a handle of lock slots */

/* The host's global-lookup function: a service's record by its exact name, or null.
 * The module always passes 0 as the second argument. */
typedef void* (*HostGlobalFunc)(const char* serviceName, int32_t useMode);

/* The per-spot record that the host hands to every evaluation. The module reads the
 * spot's object and its position; during a bump request it moves the position and
 * restores it bit for bit before it returns. */
typedef struct HostSpot {
    HostItemId objectId; /* the object the spot lies on */
    double position[3];  /* x, y, z in the object's own coordinates (its mesh's base space) */
} HostSpot;

#ifdef __cplusplus
}
#endif

#endif
