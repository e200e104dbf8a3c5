// SPDX-License-Identifier: Apache-2.0
// The stand-in host's scene file: save and load states over a versioned block file.
//
// File layout (every number little-endian):
//
//   header, 24 bytes
//     magic        8 bytes  "TXSCENE\n"
//     version      u32      SCENE_FILE_VERSION
//     reserved     u32      0
//     body length  u32      bytes after the header
//     body CRC-32  u32      CRC-32 (IEEE, reflected, as zlib) of the body
//   body: a sequence of items
//
//   item: kind u32, tag u32, length u32, then `length` bytes of payload
//     kind 1  block         tag = block identifier, payload = a sequence of items
//     kind 2  leaf block    tag = block identifier, payload = a sequence of value runs
//     kind 3  float run     tag = value count, payload = count 32-bit floats
//     kind 4  int run       tag = value count, payload = count 32-bit signed integers
//
// A leaf block holds values only; a block can hold values and blocks. Blocks nest at
// most MAX_BLOCK_DEPTH deep. A token text is not stored: blocks are known by identifier.
//
// Load semantics (what the module can rely on):
//   - Reads take values from the runs at the cursor of the innermost open block (or the
//     top level), across consecutive runs of the same kind. They stop at a run of the
//     other kind, at a block, or at the end of the open block, and answer how many values
//     they delivered; the values not delivered are left as they were.
//   - findBlock looks at the item at the cursor. When it is a block whose identifier is in
//     the table, the block is opened (its values become the ones read) and the identifier
//     answered; it is consumed only by endBlock. Anything else (a value run, a block not in
//     the table, the end) answers 0 and consumes nothing, so a missing block costs the
//     items after it nothing.
//   - A find while a leaf block is open and was never ended gives the leaf back: the leaf
//     is closed without being consumed and the find looks again at its level, where the
//     same leaf is next. A leaf cannot hold blocks, so this is the only meaning a find
//     inside one can have. A find inside an open (non-leaf) block looks at its items.
//   - endBlock consumes the innermost open block: the cursor moves past it, whatever of it
//     was not read. An endBlock with no open block does nothing (it is counted).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_scene.h"

namespace standin {

inline constexpr std::uint32_t SCENE_FILE_VERSION = 1;
inline constexpr std::size_t SCENE_HEADER_SIZE = 24;
inline constexpr int MAX_BLOCK_DEPTH = 32;

/// CRC-32 as zlib computes it.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t size) noexcept;

/// A save state that collects everything written and writes the scene file as a whole.
class SceneWriter {
  public:
    SceneWriter();
    SceneWriter(const SceneWriter&) = delete;
    SceneWriter& operator=(const SceneWriter&) = delete;

    /// The state to hand to the module's save; valid while the writer lives.
    const HostSaveState* state() const { return &state_; }

    /// Misuse seen while writing (an end without a begin, a block inside a leaf block,
    /// a negative count or null values); empty when none.
    const std::string& error() const { return error_; }
    /// Blocks begun and not yet ended.
    int openBlocks() const { return static_cast<int>(open_.size()); }

    /// The complete file image. Empty with `error` set when writing went wrong or blocks
    /// are still open.
    std::vector<std::uint8_t> image(std::string* error) const;
    /// Writes the image to `path` atomically (a temporary file beside it, then rename):
    /// the file is replaced whole or left as it was. False with `error` naming the file.
    bool commit(const std::string& path, std::string* error) const;

  private:
    static void beginBlock(void* data, const HostBlockIdent* ident, std::int32_t leaf);
    static void writeFloats(void* data, const float* values, std::int32_t count);
    static void writeInts(void* data, const std::int32_t* values, std::int32_t count);
    static void endBlock(void* data);
    void writeRun(std::uint32_t kind, const void* values, std::int32_t count);
    void fail(const std::string& what);

    struct OpenBlock {
        std::size_t headerOffset;
        bool leaf;
    };
    HostSaveState state_;
    std::vector<std::uint8_t> body_;
    std::vector<OpenBlock> open_;
    std::string error_;
};

/// A load state over a scene file that was read and checked whole before the state is
/// handed out: a file that is truncated, corrupt or not a scene file never reaches the
/// module.
class SceneReader {
  public:
    SceneReader();
    SceneReader(const SceneReader&) = delete;
    SceneReader& operator=(const SceneReader&) = delete;

    /// Reads and checks the file. False with `error` set to one line naming the file and
    /// what is wrong; the reader then has no state to hand out.
    bool open(const std::string& path, std::string* error);
    /// The same for a file image already in memory; `name` stands for the file in errors.
    bool openImage(std::vector<std::uint8_t> image, const std::string& name, std::string* error);

    /// The state to hand to the module's load, or null before a successful open. Each
    /// open starts reading from the beginning.
    const HostLoadState* state() const { return isOpen_ ? &state_ : nullptr; }

    /// endBlock calls that found no open block.
    int strayEnds() const { return strayEnds_; }
    /// True when every item of the top level was consumed.
    bool atEnd() const;

  private:
    static std::uint32_t findBlock(void* data, const HostBlockIdent* table);
    static std::int32_t readFloats(void* data, float* values, std::int32_t count);
    static std::int32_t readInts(void* data, std::int32_t* values, std::int32_t count);
    static void endBlock(void* data);
    std::int32_t readRun(std::uint32_t kind, void* values, std::int32_t count);
    void rewind();

    /// A container being read: its payload range, the cursor, the position inside the
    /// value run at the cursor, and where its own item starts in its parent.
    struct Level {
        std::size_t begin;
        std::size_t end;
        std::size_t cursor;
        std::size_t runOffset;
        bool leaf;
    };
    HostLoadState state_;
    std::vector<std::uint8_t> image_;
    std::vector<Level> levels_;
    bool isOpen_ = false;
    int strayEnds_ = 0;
};

/// The module's save and load callbacks, as the instance-callbacks record holds them.
using InstanceSaveFunc = const char* (*)(void* instance, const HostSaveState* state);
using InstanceLoadFunc = const char* (*)(void* instance, const HostLoadState* state);

/// Saves an instance through the module's callback into a scene file written whole (see
/// SceneWriter::commit). False with `error` set when the module reports an error (no
/// file is written then) or the file cannot be written.
bool saveInstanceToFile(InstanceSaveFunc save, void* instance, const std::string& path,
                        std::string* error);
/// Reads and checks a scene file whole, then loads it into an instance through the
/// module's callback. A file that fails the check is reported before the module is called,
/// so the instance stays as it was. False with `error` set on any failure; the module's
/// own error text is quoted.
bool loadInstanceFromFile(InstanceLoadFunc load, void* instance, const std::string& path,
                          std::string* error);

}  // namespace standin
