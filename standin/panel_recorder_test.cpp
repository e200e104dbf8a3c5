// SPDX-License-Identifier: Apache-2.0
#include "standin/panel_recorder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace standin {
namespace {

// Tests the panel recorder from both sides of the panel interface: as the module that makes a
// panel and as the host that drives it. The toy tables, the popup list and the Owner callbacks
// feed the tests, which check both what the recorder kept and what the callbacks changed in the
// Owner. Hint lists are tried alone through decodePanelHints and as one step in the life of a
// whole panel. Both tables use the ids 10 to 13 for the same rows and end with id 0.
const HostPanelControl CONTROLS[] = {{10, "Amount", "percent-env"},
                                     {11, "Mode", "iPopChoice"},
                                     {12, "Flag", "iBoolean"},
                                     {13, "", "sInfo"},
                                     {0, nullptr, nullptr}};
const HostPanelData DATA[] = {{10, "Amount", "float-env"},
                              {11, "Mode", "integer"},
                              {12, "Flag", "integer"},
                              {13, "", "string"},
                              {0, nullptr, nullptr}};
// The position in the list is the value the row holds, so mode 0 shows "First" and 1 "Second"; the
// null pointer ends the list.
const char* const MODES[] = {"First", "Second", nullptr};

// Hint lists are flat arrays of one integer type, so pointers go in as integers. HostPanelHint
// must be wide enough to hold a pointer for the decoder to get it back.
HostPanelHint word(const void* pointer) {
    return static_cast<HostPanelHint>(reinterpret_cast<std::uintptr_t>(pointer));
}

/// A toy panel owner: an integer field, a flag, a text and the events it saw.
struct Owner {
    // Starts at 1 so that a later set to 0 is a visible change.
    std::int32_t mode = 1;
    std::int32_t flag = 0;
    int notifications = 0;
    std::int32_t lastEvent = -1;
};
// The notify callback receives no instance pointer, so it finds its Owner here. Set this before
// sending a notification: ownerNotify dereferences it without a check.
Owner* notified = nullptr;

// Answers addresses inside the Owner rather than copies, which lets a test compare pointers. Null
// means the row's value is withheld.
void* ownerGet(void* instance, std::uint32_t id) {
    auto* owner = static_cast<Owner*>(instance);
    switch (id) {
        case 11:
            return &owner->mode;
        case 12:
            return &owner->flag;
        case 13:
            return const_cast<char*>("Some text.");
        default:
            return nullptr;  // 10: as if its input were connected
    }
}

// Copies the integer out before looking at the id, so the value must point at four readable bytes
// even for a row that is refused. Answers 1 when stored and 0 for other ids, such as the text row
// 13.
std::int32_t ownerSet(void* instance, std::uint32_t id, void* value) {
    auto* owner = static_cast<Owner*>(instance);
    std::int32_t v;
    std::memcpy(&v, value, sizeof(v));
    if (id == 11)
        owner->mode = v;
    else if (id == 12)
        owner->flag = v;
    else
        return 0;
    return 1;
}

void ownerNotify(HostPanel, std::uint32_t, std::uint32_t, std::int32_t event) {
    ++notified->notifications;
    notified->lastEvent = event;
}

std::vector<PanelRowRecord> controlRows() {
    std::vector<PanelRowRecord> rows;
    // Stopping at id 0 also keeps the null label of the end row from reaching std::string, which
    // must not be built from null.
    for (const HostPanelControl* c = CONTROLS; c->id != 0; ++c) {
        rows.push_back({c->id, c->label, c->controlClass});
    }
    return rows;
}

// The recorder's state is shared by the whole process, so it is reset on both sides of a test to
// keep panels from leaking into the next one.
class PanelRecorderTest : public ::testing::Test {
  protected:
    void SetUp() override { resetPanelRecorder(); }
    void TearDown() override { resetPanelRecorder(); }
};

TEST_F(PanelRecorderTest, DecodesAWellFormedListEntryByEntry) {
    // The shape depends on the tag: a label is wrapped in zeros, a group is a run of ids closed by
    // 0, a popup is id, list and 0, while a limit is id and value with no closing 0. The last 0
    // ends the whole list.
    const HostPanelHint hints[] = {
        HOST_PANEL_HINT_CHANGE_NOTIFY,
        word(reinterpret_cast<const void*>(&ownerNotify)),
        HOST_PANEL_HINT_LABEL,
        0,
        word("Title"),
        0,
        HOST_PANEL_HINT_GROUP_END,
        11,
        12,
        0,
        HOST_PANEL_HINT_POPUP,
        11,
        word(MODES),
        0,
        HOST_PANEL_HINT_MIN,
        10,
        1,
        HOST_PANEL_HINT_MAX,
        10,
        3,
        0,
    };
    std::string error;
    const auto entries = decodePanelHints(hints, controlRows(), &error);
    EXPECT_EQ(error, "");
    // Six hints plus the ending 0, which is kept as an entry of its own with tag 0.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[1].text, "Title");
    // The 0 that closes the group is not among the recorded words.
    EXPECT_EQ(entries[2].words, (std::vector<HostPanelHint>{11, 12}));
    EXPECT_EQ(entries[3].popupEntries, (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(entries[5].words, (std::vector<HostPanelHint>{10, 3}));
    EXPECT_EQ(entries[6].tag, 0u);
}

TEST_F(PanelRecorderTest, MalformedListsAreNamed) {
    struct Case {
        const char* name;
        std::vector<HostPanelHint> words;
        const char* expected;
        std::size_t keptEntries;
    };
    // The first case has a valid limit ahead of the fault, so one entry is kept; the others fail
    // inside their first hint and keep none.
    const Case cases[] = {
        {"unknown tag", {HOST_PANEL_HINT_MIN, 10, 1, 0x3D999999, 0}, "unknown hint tag", 1},
        {"null callback", {HOST_PANEL_HINT_CHANGE_NOTIFY, 0, 0}, "null callback", 0},
        {"label not ended", {HOST_PANEL_HINT_LABEL, 0, word("T"), 5, 0}, "not 0", 0},
        {"popup of an unknown control",
         {HOST_PANEL_HINT_POPUP, 99, word(MODES), 0, 0},
         "unknown control 99",
         0},
        {"null popup list", {HOST_PANEL_HINT_POPUP, 11, 0, 0, 0}, "null popup list", 0},
        {"group without ids", {HOST_PANEL_HINT_GROUP_END, 0, 0}, "no control", 0},
        {"limit of an unknown control", {HOST_PANEL_HINT_MAX, 77, 3, 0}, "unknown control 77", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto entries = decodePanelHints(c.words.data(), controlRows(), &error);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(entries.size(), c.keptEntries);
    }
    // A list that never ends: the decoder stops at its bound instead of reading on.
    std::vector<HostPanelHint> endless(MAX_HINT_WORDS + 8, HOST_PANEL_HINT_MIN);
    // Fills in id 10 and value 1 after each MIN tag, making valid triples throughout. With 4104
    // words, a multiple of 3, the last pass writes indexes 4102 and 4103; a size that leaves a
    // remainder of 2 would write past the end.
    for (std::size_t i = 1; i < endless.size(); i += 3) {
        endless[i] = 10;
        endless[i + 1] = 1;
    }
    std::string error;
    decodePanelHints(endless.data(), controlRows(), &error);
    EXPECT_NE(error.find("ending 0"), std::string::npos) << error;
}

TEST_F(PanelRecorderTest, RecordsAPanelAndDrivesItLikeAHost) {
    const HostXPanelFuncs* x = panelRecorderFuncs();
    Owner owner;
    notified = &owner;
    HostPanel panel = x->create(1, CONTROLS);
    ASSERT_NE(panel, nullptr);
    x->describe(panel, DATA, ownerGet, ownerSet);
    const HostPanelHint hints[] = {
        HOST_PANEL_HINT_CHANGE_NOTIFY,
        word(reinterpret_cast<const void*>(&ownerNotify)),
        HOST_PANEL_HINT_LABEL,
        0,
        word("Toy"),
        0,
        HOST_PANEL_HINT_GROUP_END,
        11,
        0,
        HOST_PANEL_HINT_POPUP,
        11,
        word(MODES),
        0,
        HOST_PANEL_HINT_MIN,
        10,
        1,
        0,
    };
    x->hint(panel, 0, hints);
    x->viewInstance(panel, &owner);
    x->setUserData(panel, 0, &owner);
    x->viewRefresh(panel);

    // This is a copy, so later calls on the panel do not show in it.
    const PanelRecord record = panelRecord(panel);
    EXPECT_EQ(record.type, 1);
    ASSERT_EQ(record.controls.size(), 4u);
    EXPECT_EQ(record.controls[1].kind, "iPopChoice");
    ASSERT_EQ(record.data.size(), 4u);
    EXPECT_EQ(record.data[0].kind, "float-env");
    EXPECT_EQ(record.hintError, "");
    EXPECT_EQ(record.refreshes, 1);
    EXPECT_EQ(x->getUserData(panel, 0), &owner);
    EXPECT_EQ(x->getUserData(panel, 1), nullptr);

    EXPECT_EQ(panelGetValue(panel, 11), &owner.mode);
    EXPECT_EQ(panelSetInteger(panel, 11, 0), 1);
    EXPECT_EQ(owner.mode, 0);
    // The 0 comes from ownerSet refusing the row; a panel without a set callback would give -1.
    EXPECT_EQ(panelSetInteger(panel, 13, 5), 0);
    EXPECT_TRUE(panelNotify(panel, 11, 0, 2));
    EXPECT_EQ(owner.notifications, 1);
    EXPECT_EQ(owner.lastEvent, 2);

    // No formatter is needed: row 10 is the one "-env" row, and ownerGet withholds it.
    const std::string text = renderPanel(panel, nullptr, nullptr);
    EXPECT_NE(text.find("[Toy]"), std::string::npos) << text;
    EXPECT_NE(text.find("First (0)"), std::string::npos) << text;
    EXPECT_NE(text.find("0 First | 1 Second"), std::string::npos) << text;
    EXPECT_NE(text.find("(connected)"), std::string::npos) << text;
    // Only a lower limit was hinted, so the upper one shows as a dash.
    EXPECT_NE(text.find("limits 1 to -"), std::string::npos) << text;
    EXPECT_NE(text.find("Some text."), std::string::npos) << text;
    EXPECT_NE(text.find("off"), std::string::npos) << text;

    x->destroy(panel);
    EXPECT_EQ(livePanelCount(), 0);
    EXPECT_EQ(x->getUserData(panel, 0), nullptr);
    x->viewRefresh(panel);
    // The two counted calls are getUserData and viewRefresh; reading the record does not add to
    // the count.
    EXPECT_EQ(panelRecord(panel).callsAfterDestroy, 2);
    EXPECT_FALSE(panelNotify(panel, 11, 0, 1));
}

TEST_F(PanelRecorderTest, CreateCanBeRefused) {
    // Counting starts at the next create, so the second is refused and the third succeeds again.
    failPanelCreate(2);
    const HostXPanelFuncs* x = panelRecorderFuncs();
    EXPECT_NE(x->create(1, CONTROLS), nullptr);
    EXPECT_EQ(x->create(1, CONTROLS), nullptr);
    EXPECT_NE(x->create(1, CONTROLS), nullptr);
    EXPECT_EQ(refusedPanelCreates(), 1);
    // The refused create leaves no record: three calls, two panels.
    EXPECT_EQ(recordedPanels().size(), 2u);
}

}  // namespace
}  // namespace standin
