// The window in its default state, pixel for pixel as it was drawn before there was a choice
// between the app and a browser: the pictures in reference/ were drawn by tessivo-snapshots as it
// was built at commit 69b237e (the last before browser mode), in a private network namespace
// (scripts/private-network.sh, advertising 192.168.137.5) and with testkit/FixedSecureRandom.cpp
// loaded before the system library, so that the credentials, the QR code and the code row are the
// same as here:
//
//   g++ -shared -fPIC -o fixed-random.so testkit/FixedSecureRandom.cpp
//   scripts/private-network.sh env LD_PRELOAD=$PWD/fixed-random.so <old build>/bin/tessivo-snapshots FOLDER
//
// This program has the same fixed source linked in and runs in such a namespace too.
#include "EditorWindowFixture.h"

#include "testkit/RenderProbe.h"

namespace
{
    const juce::File references = juce::File (TESSIVO_EDITOR_REFERENCES);

    struct Reference
    {
        const char* name;
        ConnectionState state;
        int ticks;   // polls before the picture, as tessivo-snapshots made them (the meter's step)

        friend void PrintTo (const Reference& r, std::ostream* out) { *out << r.name; }
    };
}

class EditorReference : public EditorWindowFixture,
                        public ::testing::WithParamInterface<Reference>
{
};

TEST_P (EditorReference, LooksExactlyAsBeforeThereWasABrowserMode)
{
    const auto reference = GetParam();

    // What the pictures were drawn with; anything else would differ for another reason.
    ASSERT_EQ (processor->getAdvertisedHost(), "192.168.137.5") << "not in the test network namespace?";
    ASSERT_EQ (processor->getToken(), "2a2a2a2a") << "not the fixed random source";

    reach (reference.state);
    ASSERT_FALSE (HasFatalFailure());
    tick (reference.ticks);
    const auto actual = render();

    const auto expected = juce::ImageFileFormat::loadFrom (references.getChildFile (juce::String (reference.name) + ".png"));
    ASSERT_TRUE (expected.isValid()) << references.getFullPathName();
    ASSERT_EQ (actual.getBounds(), expected.getBounds());

    int differing = 0;
    juce::Rectangle<int> where;

    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
            if (actual.getPixelAt (x, y).getARGB() != expected.getPixelAt (x, y).getARGB())
            {
                where = differing++ == 0 ? juce::Rectangle<int> (x, y, 1, 1) : where.getUnion ({ x, y, 1, 1 });
            }

    if (differing > 0)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String ("editor-") + reference.name + "-now.png");
        RenderProbe::writePng (actual, file);
        ADD_FAILURE() << differing << " pixels differ, within " << where.toString() << "; drawn now: " << file.getFullPathName();
    }
}

INSTANTIATE_TEST_SUITE_P (DefaultStates, EditorReference,
                          ::testing::Values (Reference { "waiting", ConnectionState::Waiting, 1 },
                                             Reference { "ready", ConnectionState::Ready, 1 },
                                             Reference { "streaming", ConnectionState::Streaming, 12 }),
                          [] (const ::testing::TestParamInfo<Reference>& p) { return std::string (p.param.name); });
