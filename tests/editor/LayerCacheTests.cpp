#include <gtest/gtest.h>

#include "editor/ControlImageCache.h"
#include "editor/LayerCache.h"
#include "testkit/RenderProbe.h"

namespace
{
    /** A translucent control that counts how often it really paints. */
    struct CountingControl final : public juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            ++paints;
            g.setColour (juce::Colours::white.withAlpha (0.3f));
            g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (2.5f), 6.0f);
        }

        int paints = 0;
    };

    /** A parent that draws a gradient layer from a cache and holds one cached control. */
    struct Parent final : public juce::Component
    {
        Parent()
        {
            setSize (100, 80);
            addAndMakeVisible (control);
            control.setBounds (10, 20, 40, 30);
            control.setCachedComponentImage (cache = new ControlImageCache (control, layer));
        }

        void paint (juce::Graphics& g) override
        {
            layer.draw (g, getWidth(), getHeight(), [this] (juce::Graphics& lg) {
                ++layerPaints;
                lg.setGradientFill (juce::ColourGradient (juce::Colours::darkred, 0.0f, 0.0f, juce::Colours::navy,
                                                          0.0f, (float) getHeight(), false));
                lg.fillAll();
            });
        }

        LayerCache layer;
        CountingControl control;
        ControlImageCache* cache = nullptr;   // owned by the control
        int layerPaints = 0;
    };

    bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return a.getBounds() == b.getBounds();
    }
}

TEST (LayerCache, PaintsOnceUntilInvalidatedOrResized)
{
    LayerCache cache;
    int renders = 0;
    const auto draw = [&] (int w, int h) {
        juce::Image target (juce::Image::ARGB, 50, 50, true);
        juce::Graphics g (target);
        cache.draw (g, w, h, [&] (juce::Graphics& lg) { ++renders; lg.fillAll (juce::Colours::orange); });
        return target;
    };

    EXPECT_FALSE (cache.isValid());
    const auto first = draw (20, 10);
    EXPECT_EQ (renders, 1);
    EXPECT_EQ (first.getPixelAt (19, 9), juce::Colours::orange);
    EXPECT_EQ (first.getPixelAt (20, 9), juce::Colour());

    draw (20, 10);
    EXPECT_EQ (renders, 1);
    EXPECT_EQ (cache.getGeneration(), 1);

    cache.invalidate();
    draw (20, 10);
    EXPECT_EQ (renders, 2);

    draw (30, 10);
    EXPECT_EQ (renders, 3);
    EXPECT_EQ (cache.getGeneration(), 3);
    EXPECT_EQ (cache.getImage().getWidth(), 30);
}

TEST (LayerCache, DrawsAtTheDevicePixelScale)
{
    LayerCache cache;
    juce::Image target (juce::Image::ARGB, 40, 40, true);
    juce::Graphics g (target);
    g.addTransform (juce::AffineTransform::scale (2.0f));

    cache.draw (g, 10, 5, [] (juce::Graphics& lg) {
        lg.fillAll (juce::Colours::black);
        lg.setColour (juce::Colours::white);
        lg.fillRect (0.0f, 0.0f, 0.5f, 5.0f);
    });

    EXPECT_EQ (cache.getImage().getWidth(), 20);
    EXPECT_EQ (cache.getScale(), 2.0f);
    // Half a logical pixel is one whole device pixel, sharp on both sides.
    EXPECT_EQ (target.getPixelAt (0, 3), juce::Colours::white);
    EXPECT_EQ (target.getPixelAt (1, 3), juce::Colours::black);
    EXPECT_EQ (target.getPixelAt (20, 3), juce::Colour());
}

TEST (ControlImageCache, PaintsTheControlAgainOnlyWhenSomethingChanged)
{
    Parent parent;
    parent.setVisible (true);
    const auto render = [&] { return RenderProbe::render (parent); };

    const auto first = render();
    EXPECT_EQ (parent.control.paints, 1);

    // The parent repaints: the control is copied, not painted.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (samePixels (render(), first));

    EXPECT_EQ (parent.control.paints, 1);
    EXPECT_EQ (parent.layerPaints, 1);

    // The control asks for a repaint (a hover, a new text...).
    parent.control.repaint();
    render();
    EXPECT_EQ (parent.control.paints, 2);

    // It moves: what lies beneath it is different.
    parent.control.setTopLeftPosition (12, 20);
    render();
    EXPECT_EQ (parent.control.paints, 3);

    // The layer beneath it is drawn again.
    parent.layer.invalidate();
    const auto redrawn = render();
    EXPECT_EQ (parent.layerPaints, 2);
    EXPECT_EQ (parent.control.paints, 4);

    // And all the while, the same pixels as with no cache at all.
    parent.cache->setEnabled (false);
    EXPECT_TRUE (samePixels (render(), redrawn));
    EXPECT_EQ (parent.control.paints, 5);
}

TEST (ControlImageCache, PaintsTheControlDirectlyAtOtherScales)
{
    Parent parent;
    parent.setVisible (true);

    juce::Image target (juce::Image::ARGB, 150, 120, true);
    juce::Graphics g (target);
    g.addTransform (juce::AffineTransform::scale (1.5f));

    for (int i = 0; i < 3; ++i)
        parent.paintEntireComponent (g, false);

    // Drawn at 15, 30 in device pixels it would not land on whole pixels of a 1:1 picture.
    EXPECT_EQ (parent.control.paints, 3);
    EXPECT_EQ (parent.layerPaints, 1);
}
