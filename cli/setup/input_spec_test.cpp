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
    const InputConnection c = parseInputSpec(" Noise =noise:scale=4,seed=2");
    EXPECT_EQ(c.name, "Noise");
    EXPECT_EQ(c.texture.kind, standin::ProceduralTexture::Kind::Noise);
    EXPECT_EQ(c.texture.noise.scale, 4.0);
    EXPECT_EQ(c.texture.noise.seed, 2u);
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
        EXPECT_EQ(errorOf([&] { parseInputSpec(c.text); }), c.message) << c.text;
    }
}

class InputConnect : public ::testing::Test {
  protected:
    double alphaAt(const HostSpot& at) {
        HostSpot spot = at;
        standin::OutputValue value(driver->output("Alpha"));
        driver->evaluate(&spot, driver->output("Alpha"), &value);
        return value.values[0];
    }
    std::unique_ptr<NodeDriver> driver = NodeDriver::linked();
};

TEST_F(InputConnect, ANoiseInputDrivesTheMaskAndAConstantOneActsAsTheSetting) {
    standin::Host& host = driver->host();
    const HostItemId cube = host.addObject(meshfile::cubeMesh(1.0f));
    applySettings(host, driver->panel(), {{"Falloff", "Linear"}});
    driver->newTime(0, 0.0);
    // On the cube's faces, 0.1 to 0.2 from the nearest edge: inside both reaches.
    const HostSpot spots[] = {
        {cube, {0.9, 1.0, 0.0}}, {cube, {1.0, 0.85, 0.2}}, {cube, {0.3, -0.8, 1.0}}};
    std::vector<double> plain;
    for (const HostSpot& spot : spots) plain.push_back(alphaAt(spot));

    connectInputs(host, driver->node(), {"noise=constant:value=0.5"});
    EXPECT_TRUE(host.isConnected(host.findInput(driver->node(), "Noise")));
    std::vector<double> halved;
    for (const HostSpot& spot : spots) halved.push_back(alphaAt(spot));

    auto other = NodeDriver::linked();
    const HostItemId otherCube = other->host().addObject(meshfile::cubeMesh(1.0f));
    applySettings(other->host(), other->panel(), {{"Falloff", "Linear"}, {"Noise", "50%"}});
    other->newTime(0, 0.0);
    for (std::size_t i = 0; i < std::size(spots); ++i) {
        HostSpot spot{otherCube,
                      {spots[i].position[0], spots[i].position[1], spots[i].position[2]}};
        standin::OutputValue value(other->output("Alpha"));
        other->evaluate(&spot, other->output("Alpha"), &value);
        EXPECT_EQ(halved[i], value.values[0]) << i;
        EXPECT_NE(halved[i], plain[i]) << i;
    }
}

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
    EXPECT_EQ(unknown.rfind("unknown input \"Sparkle\": the node's inputs are \"Base Color\", ", 0),
              0u)
        << unknown;
}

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
        const std::unique_ptr<NodeDriver> fresh = NodeDriver::linked();
        standin::Host& host = fresh->host();
        connectInputs(host, fresh->node(), {c.text});
        std::vector<std::string> connected;
        for (const standin::InputRecord& input : host.inputs(fresh->node())) {
            if (host.isConnected(input.handle)) connected.push_back(input.name);
        }
        EXPECT_EQ(connected, std::vector<std::string>{c.input}) << c.text;
    }
    // Include Alpha Blend is the way the Include Alpha input combines, no input of its own.
    const std::string blend = errorOf(
        [&] { connectInputs(driver->host(), driver->node(), {"Include Alpha Blend=noise"}); });
    EXPECT_EQ(blend.rfind("unknown input \"Include Alpha Blend\": the node's inputs are ", 0), 0u)
        << blend;
}

}  // namespace
}  // namespace tarnixcli
