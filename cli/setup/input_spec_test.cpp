// SPDX-License-Identifier: Apache-2.0
#include "cli/setup/input_spec.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/files/cli_error.h"
#include "cli/setup/node_driver.h"
#include "cli/setup/setting_values.h"
#include "meshfile/mesh_builders.h"
#include "testkit/cli_error_text.h"

namespace tarnixcli {
namespace {

using testing::errorOf;

TEST(InputSpec, SplitsTheNameFromTheTexture) {
    // The blanks on both sides of the name must go, since connectInputs looks the name up exactly
    // as it comes from here.
    const InputConnection c = parseInputSpec(" Noise =noise:scale=4,seed=2");
    EXPECT_EQ(c.name, "Noise");
    EXPECT_EQ(c.texture.kind, standin::ProceduralTexture::Kind::Noise);
    EXPECT_EQ(c.texture.noise.scale, 4.0);
    EXPECT_EQ(c.texture.noise.seed, 2u);
    // The first two cases fail on the empty name. The last two get past it and carry the texture
    // parser's own message after the shared prefix.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"noise", "bad --input 'noise': expected LABEL=KIND[:PARAM=VALUE,...]"},
        {"=noise", "bad --input '=noise': expected LABEL=KIND[:PARAM=VALUE,...]"},
        {"Noise=wood",
         "bad --input 'Noise=wood': unknown texture 'wood': expected noise or "
         "constant"},
        {"Noise=noise:octaves=0",
         "bad --input 'Noise=noise:octaves=0': bad value '0' for noise "
         "parameter octaves: expected a whole number 1 to 16"},
    };
    for (const auto& c : cases) {
        // The whole message is compared, so rewording an error means changing it here as well.
        EXPECT_EQ(errorOf([&] { parseInputSpec(c.text); }), c.message) << c.text;
    }
}

TEST(InputSpec, WritesAConnectionThatReadsBackToTheSameTexture) {
    // The written text has a fixed order and drops defaults: low=0 vanishes, and a seed given
    // first comes after lacunarity. 4294967295 is the largest 32-bit unsigned number, and
    // 0.30000000000000004 needs all its 17 digits, as a shorter text would read back as 0.3.
    const struct {
        const char* given;  // as --input takes it
        const char* written;
    } cases[] = {
        {"Noise=noise", "Noise=noise"},
        {"Noise=noise:scale=10,octaves=5,gain=0.6,low=0,high=1.9",
         "Noise=noise:scale=10,octaves=5,gain=0.6,high=1.9"},
        {"Noise=noise:seed=4294967295,lacunarity=2.5,low=-0.25,high=0.1",
         "Noise=noise:lacunarity=2.5,seed=4294967295,low=-0.25,high=0.1"},
        {"Noise=noise:scale=0.30000000000000004", "Noise=noise:scale=0.30000000000000004"},
        {"BumpAmp=constant", "BumpAmp=constant:value=0"},
        {"BumpAmp=constant:value=0.3", "BumpAmp=constant:value=0.3"},
        {"Base Color=constant:r=1,g=0.5", "Base Color=constant:r=1,g=0.5,b=0"},
    };
    for (const auto& c : cases) {
        const InputConnection given = parseInputSpec(c.given);
        const std::string written = inputSpecText(given);
        EXPECT_EQ(written, c.written);
        // The text is parsed again and compared field by field, so a failure shows which parameter
        // was lost on the way.
        const InputConnection back = parseInputSpec(written);
        EXPECT_EQ(back.name, given.name);
        EXPECT_EQ(back.texture.kind, given.texture.kind);
        EXPECT_EQ(back.texture.noise.scale, given.texture.noise.scale) << c.given;
        EXPECT_EQ(back.texture.noise.octaves, given.texture.noise.octaves) << c.given;
        EXPECT_EQ(back.texture.noise.gain, given.texture.noise.gain) << c.given;
        EXPECT_EQ(back.texture.noise.lacunarity, given.texture.noise.lacunarity) << c.given;
        EXPECT_EQ(back.texture.noise.seed, given.texture.noise.seed) << c.given;
        EXPECT_EQ(back.texture.noise.low, given.texture.noise.low) << c.given;
        EXPECT_EQ(back.texture.noise.high, given.texture.noise.high) << c.given;
        EXPECT_EQ(back.texture.constant, given.texture.constant) << c.given;
    }
    // A scale still given as a share has no text: only a resolved scale is written.
    EXPECT_EQ(errorOf([] { inputSpecText(parseInputSpec("Noise=noise:scale=10%")); }),
              "input \"Noise\" has a texture --input cannot give it");
}

// Uses a label in lower case and a scale given as a share, the two things connectInputs replaces
// in its answer.
TEST(InputSpec, ConnectingAnswersTheInputsByTheirNamesWithTheirScalesResolved) {
    const std::unique_ptr<NodeDriver> driver = NodeDriver::linked();
    const std::vector<InputConnection> connected = connectInputs(
        driver->host(), driver->node(),
        {"bump amplitude=constant:value=0.5", "Noise=noise:scale=50%"}, ObjectSize{true, 4.0});
    // An ASSERT, because the lines below index into the vector and must not run if it is shorter.
    ASSERT_EQ(connected.size(), 2u);
    EXPECT_EQ(connected[0].name, "BumpAmp");
    EXPECT_EQ(connected[1].name, "Noise");
    // Half of the diagonal 4.0 is a feature size of 2, so the scale is 1 / 2 = 0.5.
    EXPECT_EQ(connected[1].texture.noise.scale, 1.0 / (0.5 * 4.0));
    // The share has to be cleared once it is resolved, or inputSpecText would refuse the
    // connection returned here.
    EXPECT_EQ(connected[1].texture.noise.sizeShare, 0.0);
}

// googletest builds the fixture anew for each test, so every test calls NodeDriver::linked() for
// its own driver and starts without the connections of another.
class InputConnect : public ::testing::Test {
  protected:
    double alphaAt(const HostSpot& at) {
        // evaluate gets a pointer to a copy, so the callers' const spots can be evaluated again
        // after the node has changed.
        HostSpot spot = at;
        standin::OutputValue value(driver->output("Alpha"));
        driver->evaluate(&spot, driver->output("Alpha"), &value);
        return value.values[0];
    }
    std::unique_ptr<NodeDriver> driver = NodeDriver::linked();
};

// Takes three alphas at each spot: with nothing connected, with Noise connected to a constant 0.5,
// and on a second node with the Noise setting at 50%. The second must equal the third and differ
// from the first.
TEST_F(InputConnect, ANoiseInputDrivesTheMaskAndAConstantOneActsAsTheSetting) {
    standin::Host& host = driver->host();
    const HostItemId cube = host.addObject(meshfile::cubeMesh(1.0f));
    applySettings(host, driver->panel(), {{"Falloff", "Linear"}});
    // Runs after the settings and before the first evaluate, in the same order as for the second
    // node below.
    driver->newTime(0, 0.0);
    // On the cube's faces, 0.1 to 0.2 from the nearest edge: inside both reaches.
    const HostSpot spots[] = {
        {cube, {0.9, 1.0, 0.0}}, {cube, {1.0, 0.85, 0.2}}, {cube, {0.3, -0.8, 1.0}}};
    // The cube's faces lie at plus and minus 1, so the distances to the nearest edge are 1 - 0.9 =
    // 0.1, 1 - 0.85 = 0.15 and 1 - 0.8 = 0.2.
    std::vector<double> plain;
    for (const HostSpot& spot : spots) plain.push_back(alphaAt(spot));

    // The lower-case name also tries the matching without regard to case. No newTime follows, so
    // the connection has to show at the very next evaluate.
    connectInputs(host, driver->node(), {"noise=constant:value=0.5"});
    EXPECT_TRUE(host.isConnected(host.findInput(driver->node(), "Noise")));
    std::vector<double> halved;
    for (const HostSpot& spot : spots) halved.push_back(alphaAt(spot));

    // The second driver brings its own host, so the cube is added there again and the spots are
    // rebuilt with that cube's id.
    auto other = NodeDriver::linked();
    const HostItemId otherCube = other->host().addObject(meshfile::cubeMesh(1.0f));
    applySettings(other->host(), other->panel(), {{"Falloff", "Linear"}, {"Noise", "50%"}});
    other->newTime(0, 0.0);
    for (std::size_t i = 0; i < std::size(spots); ++i) {
        HostSpot spot{otherCube,
                      {spots[i].position[0], spots[i].position[1], spots[i].position[2]}};
        standin::OutputValue value(other->output("Alpha"));
        other->evaluate(&spot, other->output("Alpha"), &value);
        // Exact equality is meant, with no tolerance. The inequality after it rules out a pass in
        // which both ways leave the mask unchanged.
        EXPECT_EQ(halved[i], value.values[0]) << i;
        EXPECT_NE(halved[i], plain[i]) << i;
    }
}

// Distance comes first and would be accepted alone; Invert, later in the list, must keep it from
// being connected.
TEST_F(InputConnect, RefusesUnknownAndIntegerInputsBeforeConnectingAny) {
    standin::Host& host = driver->host();
    EXPECT_EQ(errorOf([&] {
                  connectInputs(host, driver->node(), {"Distance=noise", "Invert=constant"});
              }),
              "bad --input 'Invert=constant': input \"Invert\" takes whole numbers, which a "
              "texture cannot give");
    EXPECT_FALSE(host.isConnected(host.findInput(driver->node(), "Distance")));
    const std::string unknown =
        errorOf([&] { connectInputs(host, driver->node(), {"Sparkle=noise"}); });
    // rfind with position 0 can match only at the front, so this tests the start of the message
    // and leaves the rest of the input list open.
    EXPECT_EQ(unknown.rfind("unknown input \"Sparkle\": the node's inputs are \"Base Color\", ", 0),
              0u)
        << unknown;
}

// Covers the setting's label, the label in mixed case with blanks around it, the input's own name,
// and an input that has no second name.
TEST_F(InputConnect, TakesTheAmplitudeByItsSettingsLabelToo) {
    const struct {
        const char* text;
        const char* input;
    } cases[] = {
        {"Bump Amplitude=noise", "BumpAmp"},
        {" bump AMPLITUDE =constant:value=0.5", "BumpAmp"},
        {"BumpAmp=noise", "BumpAmp"},
        {"Noise=noise", "Noise"},
    };
    for (const auto& c : cases) {
        // A new node for each case keeps the connections of earlier cases out of the list
        // collected below.
        const std::unique_ptr<NodeDriver> fresh = NodeDriver::linked();
        standin::Host& host = fresh->host();
        connectInputs(host, fresh->node(), {c.text});
        std::vector<std::string> connected;
        for (const standin::InputRecord& input : host.inputs(fresh->node())) {
            if (host.isConnected(input.handle)) connected.push_back(input.name);
        }
        // Comparing the whole list also proves that no other input was connected.
        EXPECT_EQ(connected, std::vector<std::string>{c.input}) << c.text;
    }
    // Include Alpha Blend is the way the Include Alpha input combines, no input of its own.
    const std::string blend = errorOf(
        [&] { connectInputs(driver->host(), driver->node(), {"Include Alpha Blend=noise"}); });
    // A label has to match as a whole; beginning with the name of an input, Include Alpha, is not
    // enough.
    EXPECT_EQ(blend.rfind("unknown input \"Include Alpha Blend\": the node's inputs are ", 0), 0u)
        << blend;
}

}  // namespace
}  // namespace tarnixcli
