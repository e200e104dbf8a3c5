// SPDX-License-Identifier: Apache-2.0
#include "standin/scene_file.h"

#include <algorithm>
#include <array>
#include <bit>  // std::endian
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "standin/whole_file.h"

namespace standin {

// Turns the state a node saves through callbacks into one checksummed byte image, and hands such
// an image back through matching callbacks. The image is a header followed by items, each with a
// kind, a tag and a length; blocks hold further items, value runs hold 32-bit words. SceneWriter
// grows the body in memory, keeps its first error until image() or commit(), and adds the header
// last. SceneReader checks the whole image on opening, so its later steps index without bounds
// checks. It then walks a stack of open levels, and data has to be asked for in the order it was
// written.
static_assert(std::endian::native == std::endian::little,
              "scene values are copied as little-endian 32-bit words");

namespace {

// The array has no terminating zero, so sizeof(MAGIC) is exactly the eight bytes written to the
// file.
constexpr char MAGIC[8] = {'T', 'X', 'S', 'C', 'E', 'N', 'E', '\n'};
// Three 32-bit words: kind, tag and payload length in bytes. The tag is the identifier of a block
// or the value count of a run.
constexpr std::size_t ITEM_HEADER_SIZE = 12;

// These numbers are stored in files, so changing one makes existing files unreadable. A leaf block
// may hold value runs but no blocks.
enum ItemKind : std::uint32_t {
    KIND_BLOCK = 1,
    KIND_LEAF = 2,
    KIND_FLOATS = 3,
    KIND_INTS = 4,
};

bool isBlock(std::uint32_t kind) { return kind == KIND_BLOCK || kind == KIND_LEAF; }

// Reading byte by byte works at any alignment. The casts come before the shifts because a byte
// promotes to signed int, where 0x80 << 24 does not fit. The bytes 01 02 00 00 give 513.
std::uint32_t readU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Overwrites four existing bytes, which lets endBlock fill in a length after the contents are
// known.
void putU32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    putU32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

/// The four characters of an identifier, for messages.
std::string identText(std::uint32_t id) {
    std::string text = "'";
    // The first character sits in the highest byte, so 0x54455854 reads 'TEXT'. Bytes outside
    // printable ASCII become '?' to keep messages on one readable line.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((id >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text + "'";
}

// Entry n is the remainder left after shifting the eight bits of n through the reflected CRC-32
// polynomial. For n = 128 seven shifts bring the set bit to the bottom and the eighth step yields
// 0xEDB88320.
std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

// Checking a file image

/// Checks the items of one container, recursing into blocks. Offsets in messages are
/// offsets in the file.
bool checkItems(const std::vector<std::uint8_t>& image, std::size_t begin, std::size_t end,
                bool leaf, int depth, std::string& what) {
    std::size_t at = begin;
    while (at < end) {
        // at < end holds here, so the subtraction cannot wrap.
        if (end - at < ITEM_HEADER_SIZE) {
            what = "item at offset " + std::to_string(at) + " is cut short";
            return false;
        }
        const std::uint32_t kind = readU32(&image[at]);
        const std::uint32_t tag = readU32(&image[at + 4]);
        const std::uint32_t length = readU32(&image[at + 8]);
        const std::size_t payload = at + ITEM_HEADER_SIZE;
        // Compares with the space left instead of adding length to an offset, so a huge length
        // cannot overflow into a value that looks valid.
        if (length > end - payload) {
            what = "item at offset " + std::to_string(at) + " runs past its container";
            return false;
        }
        if (kind == KIND_FLOATS || kind == KIND_INTS) {
            // The product is taken in 64 bits: a count of 0x40000001 times 4 would wrap to 4 in 32
            // bits and match a four-byte run.
            if (static_cast<std::uint64_t>(tag) * 4 != length) {
                what = "value run at offset " + std::to_string(at) + " has " +
                       std::to_string(length) + " bytes for " + std::to_string(tag) + " values";
                return false;
            }
        } else if (isBlock(kind)) {
            if (leaf) {
                what = "block " + identText(tag) + " at offset " + std::to_string(at) +
                       " lies inside a leaf block";
                return false;
            }
            // The limit bounds the recursion, so a file of deeply nested blocks cannot exhaust the
            // stack. Top-level blocks are met at depth 0.
            if (depth >= MAX_BLOCK_DEPTH) {
                what = "blocks nest deeper than " + std::to_string(MAX_BLOCK_DEPTH);
                return false;
            }
            if (!checkItems(image, payload, payload + length, kind == KIND_LEAF, depth + 1, what)) {
                return false;
            }
        } else {
            what = "unknown item kind " + std::to_string(kind) + " at offset " + std::to_string(at);
            return false;
        }
        // length was checked against the space left, so this stops at end at the latest; the item
        // header guarantees progress even when length is 0.
        at = payload + length;
    }
    return true;
}

/// Checks header, length, checksum and structure; `what` says what is wrong.
bool checkImage(const std::vector<std::uint8_t>& image, std::string& what) {
    if (image.empty()) {
        what = "empty file";
        return false;
    }
    // A file shorter than the signature is compared over the bytes it has, so one that ends after
    // "TXSC" is reported as truncated and not as a foreign file.
    const std::size_t magicBytes = std::min(image.size(), sizeof(MAGIC));
    if (std::memcmp(image.data(), MAGIC, magicBytes) != 0) {
        what = "not a scene file (no scene file signature)";
        return false;
    }
    if (image.size() < SCENE_HEADER_SIZE) {
        what = "truncated: " + std::to_string(image.size()) + " bytes, the header alone needs " +
               std::to_string(SCENE_HEADER_SIZE);
        return false;
    }
    // Tested before the length and checksum, so a file of another version is reported as such and
    // not as corrupt.
    const std::uint32_t version = readU32(&image[8]);
    if (version != SCENE_FILE_VERSION) {
        what = "unsupported version " + std::to_string(version) + " (this host reads version " +
               std::to_string(SCENE_FILE_VERSION) + ")";
        return false;
    }
    if (readU32(&image[12]) != 0) {
        what = "corrupt header (reserved field is not 0)";
        return false;
    }
    const std::uint64_t bodyLength = readU32(&image[16]);
    const std::uint64_t actual = image.size() - SCENE_HEADER_SIZE;
    if (actual < bodyLength) {
        what = "truncated: the header announces " + std::to_string(bodyLength) +
               " bytes of data, the file holds " + std::to_string(actual);
        return false;
    }
    if (actual > bodyLength) {
        what = "corrupt: " + std::to_string(actual - bodyLength) +
               " bytes of unexpected data after the end";
        return false;
    }
    const std::uint32_t stored = readU32(&image[20]);
    // The checksum covers the data after the header; the header fields are tested one by one
    // above. It comes before checkItems so that damaged bytes are reported as a mismatch and not
    // as some odd structure.
    const std::uint32_t computed = crc32(image.data() + SCENE_HEADER_SIZE, actual);
    if (stored != computed) {
        what = "corrupt: checksum mismatch";
        return false;
    }
    // The body acts as an outermost container that is no leaf, so it may hold several blocks and
    // runs side by side, or nothing at all.
    return checkItems(image, SCENE_HEADER_SIZE, image.size(), false, 0, what);
}

// The table ends at the entry with both id 0 and a null token. An id of 0 does not match, because
// findBlock returns 0 for "no block".
bool inTable(std::uint32_t id, const HostBlockIdent* table) {
    for (const HostBlockIdent* entry = table; entry->id != 0 || entry->token != nullptr; ++entry) {
        if (entry->id == id && id != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The usual CRC-32, one table step per byte; the text "123456789" gives 0xCBF43926. The table is
// built on the first call, and the language makes that initialisation thread-safe.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t size) noexcept {
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    // Starting from all ones makes leading zero bytes count; from 0 they would leave the register
    // unchanged.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

// Writer

SceneWriter::SceneWriter() : state_{this, beginBlock, writeFloats, writeInts, endBlock} {}

// Keeps the first message, since later ones are often consequences of it. The callbacks return
// nothing, so the error waits here until image() reports it.
void SceneWriter::fail(const std::string& what) {
    if (error_.empty()) {
        error_ = what;
    }
}

void SceneWriter::beginBlock(void* data, const HostBlockIdent* ident, std::int32_t leaf) {
    auto* self = static_cast<SceneWriter*>(data);
    if (ident == nullptr) {
        self->fail("a block was begun without an identifier");
        return;
    }
    // The error is recorded but the block is still opened, so that its endBlock closes this block
    // and not the leaf around it.
    if (!self->open_.empty() && self->open_.back().leaf) {
        self->fail("block " + identText(ident->id) + " was begun inside a leaf block");
    }
    // The position is kept as an offset because body_ may reallocate as it grows, which would
    // leave a pointer dangling.
    self->open_.push_back({self->body_.size(), leaf != 0});
    appendU32(self->body_, leaf != 0 ? KIND_LEAF : KIND_BLOCK);
    appendU32(self->body_, ident->id);
    appendU32(self->body_, 0);  // the length, set by endBlock
}

void SceneWriter::writeRun(std::uint32_t kind, const void* values, std::int32_t count) {
    // A null pointer is accepted together with a count of 0, so an empty array can be passed as it
    // is.
    if (count < 0 || (count > 0 && values == nullptr)) {
        fail("values were written with a negative count or without values");
        return;
    }
    if (count == 0) {
        return;
    }
    // Widened before multiplying, because 4 times a count of 2^29 or more overflows a 32-bit int.
    const auto bytes = static_cast<std::size_t>(count) * 4;
    appendU32(body_, kind);
    appendU32(body_, static_cast<std::uint32_t>(count));
    appendU32(body_, static_cast<std::uint32_t>(bytes));
    const auto* first = static_cast<const std::uint8_t*>(values);
    // Copies the values' own bytes, which match the file format because of the little-endian check
    // at the top.
    body_.insert(body_.end(), first, first + bytes);
}

void SceneWriter::writeFloats(void* data, const float* values, std::int32_t count) {
    static_cast<SceneWriter*>(data)->writeRun(KIND_FLOATS, values, count);
}

void SceneWriter::writeInts(void* data, const std::int32_t* values, std::int32_t count) {
    static_cast<SceneWriter*>(data)->writeRun(KIND_INTS, values, count);
}

void SceneWriter::endBlock(void* data) {
    auto* self = static_cast<SceneWriter*>(data);
    if (self->open_.empty()) {
        self->fail("a block was ended that was never begun");
        return;
    }
    const std::size_t header = self->open_.back().headerOffset;
    self->open_.pop_back();
    // The length leaves out the block's own header but includes the headers of the items inside: a
    // block with one run of three floats has 12 + 12 = 24.
    const std::size_t length = self->body_.size() - header - ITEM_HEADER_SIZE;
    // The length is the third word of the item header, hence the offset 8.
    putU32(&self->body_[header + 8], static_cast<std::uint32_t>(length));
}

// Returns an empty vector on failure. A success holds at least the header, so commit() can tell
// the two apart by emptiness. The writer is not changed.
std::vector<std::uint8_t> SceneWriter::image(std::string* error) const {
    std::string what = error_;
    if (what.empty() && !open_.empty()) {
        what = std::to_string(open_.size()) + " block(s) begun and never ended";
    }
    // Run and block lengths are cut to 32 bits when stored. None can exceed the body's size, so
    // this check also catches any length that did not fit.
    if (what.empty() && body_.size() > 0xFFFFFFFFu) {
        what = "the scene data exceeds 4 GiB";
    }
    if (!what.empty()) {
        if (error != nullptr) {
            *error = what;
        }
        return {};
    }
    std::vector<std::uint8_t> out(MAGIC, MAGIC + sizeof(MAGIC));
    appendU32(out, SCENE_FILE_VERSION);
    appendU32(out, 0);
    appendU32(out, static_cast<std::uint32_t>(body_.size()));
    appendU32(out, crc32(body_.data(), body_.size()));
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

// Builds the image completely before touching the path, so a writer error leaves an existing file
// alone.
bool SceneWriter::commit(const std::string& path, std::string* error) const {
    std::string what;
    const std::vector<std::uint8_t> bytes = image(&what);
    auto failWith = [&](const std::string& text) {
        if (error != nullptr) {
            *error = "cannot write scene file '" + path + "': " + text;
        }
        return false;
    };
    if (bytes.empty()) {
        return failWith(what);
    }
    std::string reason;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!writeWholeFile(path, text, &reason)) {
        return failWith(reason);
    }
    return true;
}

// Reader

SceneReader::SceneReader() : state_{this, findBlock, readFloats, readInts, endBlock} {}

bool SceneReader::open(const std::string& path, std::string* error) {
    // Cleared first, so that after a failed open the reader delivers nothing instead of the
    // previous file's data.
    isOpen_ = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr) {
            *error = "cannot read scene file '" + path + "': " + std::strerror(errno);
        }
        return false;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) {
        if (error != nullptr) {
            *error = "cannot read scene file '" + path + "': read error";
        }
        return false;
    }
    return openImage(std::move(bytes), path, error);
}

bool SceneReader::openImage(std::vector<std::uint8_t> image, const std::string& name,
                            std::string* error) {
    isOpen_ = false;
    std::string what;
    if (!checkImage(image, what)) {
        if (error != nullptr) {
            *error = "scene file '" + name + "': " + what;
        }
        image_.clear();
        levels_.clear();
        return false;
    }
    image_ = std::move(image);
    // rewind() takes the outer level's end from image_, so the image has to be in place first.
    rewind();
    isOpen_ = true;
    return true;
}

// Leaves one level spanning the body, with its cursor at the first item. This level is never
// popped, so levels_.back() is valid while the reader is open.
void SceneReader::rewind() {
    levels_.assign(1, Level{SCENE_HEADER_SIZE, image_.size(), SCENE_HEADER_SIZE, 0, false});
    strayEnds_ = 0;
}

// True once the blocks are closed and the outer cursor has passed the last item.
bool SceneReader::atEnd() const {
    return isOpen_ && levels_.size() == 1 && levels_[0].cursor == levels_[0].end;
}

std::uint32_t SceneReader::findBlock(void* data, const HostBlockIdent* table) {
    auto* self = static_cast<SceneReader*>(data);
    if (!self->isOpen_ || table == nullptr) {
        return 0;
    }
    // An open leaf that was never ended is given back: its level sees it next again.
    if (self->levels_.size() > 1 && self->levels_.back().leaf) {
        // Entering a block does not move the parent's cursor, so popping the leaf leaves the
        // parent pointing at that leaf again.
        self->levels_.pop_back();
    }
    Level& level = self->levels_.back();
    // A run read in part has to be finished before a block can be found.
    if (level.runOffset != 0 || level.cursor >= level.end) {
        return 0;
    }
    const std::uint8_t* item = &self->image_[level.cursor];
    const std::uint32_t kind = readU32(item);
    const std::uint32_t id = readU32(item + 4);
    // Looks at the next item alone and skips nothing: a value run or a block not in the table
    // gives 0, and the caller may try another table.
    if (!isBlock(kind) || !inTable(id, table)) {
        return 0;
    }
    const std::size_t payload = level.cursor + ITEM_HEADER_SIZE;
    // The parent's cursor stays on this block until endBlock. The push may move the levels, so
    // `level` must not be used after it.
    self->levels_.push_back(
        Level{payload, payload + readU32(item + 8), payload, 0, kind == KIND_LEAF});
    return id;
}

// Returns how many values were delivered, which is fewer than asked for when the level ends or
// another kind of item comes next.
std::int32_t SceneReader::readRun(std::uint32_t kind, void* values, std::int32_t count) {
    if (!isOpen_ || values == nullptr || count <= 0) {
        return 0;
    }
    Level& level = levels_.back();
    auto* out = static_cast<std::uint8_t*>(values);
    std::int32_t delivered = 0;
    // Adjacent runs of one kind read as a single sequence. With runs of 3 and 5 values, a request
    // for 4 takes the first run and one value of the second, leaving runOffset at 1 for the next
    // call.
    while (delivered < count && level.cursor < level.end) {
        const std::uint8_t* item = &image_[level.cursor];
        if (readU32(item) != kind) {
            break;
        }
        const std::size_t runCount = readU32(item + 4);
        const std::size_t take =
            std::min(runCount - level.runOffset, static_cast<std::size_t>(count - delivered));
        std::memcpy(out + static_cast<std::size_t>(delivered) * 4,
                    item + ITEM_HEADER_SIZE + level.runOffset * 4, take * 4);
        delivered += static_cast<std::int32_t>(take);
        level.runOffset += take;
        // The cursor moves on once the run is used up; until then it stays on the run's header and
        // runOffset marks the place.
        if (level.runOffset == runCount) {
            level.cursor += ITEM_HEADER_SIZE + runCount * 4;
            level.runOffset = 0;
        }
    }
    return delivered;
}

std::int32_t SceneReader::readFloats(void* data, float* values, std::int32_t count) {
    return static_cast<SceneReader*>(data)->readRun(KIND_FLOATS, values, count);
}

std::int32_t SceneReader::readInts(void* data, std::int32_t* values, std::int32_t count) {
    return static_cast<SceneReader*>(data)->readRun(KIND_INTS, values, count);
}

void SceneReader::endBlock(void* data) {
    auto* self = static_cast<SceneReader*>(data);
    // The outer level is not a block, so an end without an open block is counted and changes
    // nothing else.
    if (!self->isOpen_ || self->levels_.size() < 2) {
        ++self->strayEnds_;
        return;
    }
    const std::size_t end = self->levels_.back().end;
    self->levels_.pop_back();
    // Jumps to the end of the block whether or not its contents were read, so a load may leave
    // values or nested blocks unread and still find what follows.
    self->levels_.back().cursor = end;
    self->levels_.back().runOffset = 0;
}

// Instances and files

bool saveInstanceToFile(InstanceSaveFunc save, void* instance, const std::string& path,
                        std::string* error) {
    SceneWriter writer;
    // A null result from save means success; a text is its error message, and then no file is
    // written.
    if (const char* text = save(instance, writer.state())) {
        if (error != nullptr) {
            *error = "scene file '" + path + "' not written: the node's save reported: " + text;
        }
        return false;
    }
    // Errors the writer collected during save, such as a block never ended, come out here.
    return writer.commit(path, error);
}

bool loadInstanceFromFile(InstanceLoadFunc load, void* instance, const std::string& path,
                          std::string* error) {
    SceneReader reader;
    if (!reader.open(path, error)) {
        return false;
    }
    // The file has passed its checks by now, so load is not called for a damaged one. The state
    // belongs to the local reader and is not valid after this function returns.
    if (const char* text = load(instance, reader.state())) {
        if (error != nullptr) {
            *error = "scene file '" + path + "': the node's load reported: " + text;
        }
        return false;
    }
    return true;
}

}  // namespace standin
