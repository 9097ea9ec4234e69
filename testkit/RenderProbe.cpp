#include "RenderProbe.h"

#include <algorithm>
#include <vector>

namespace RenderProbe
{

    juce::Image render (juce::Component& component, juce::Colour background)
    {
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (background);
        component.paintEntireComponent (g, false);
        return image;
    }

    int channelDistance (juce::Colour a, juce::Colour b) noexcept
    {
        return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                           std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()));
    }

    bool isNear (juce::Colour actual, juce::Colour expected, int tolerance) noexcept
    {
        return channelDistance (actual, expected) <= tolerance;
    }

    std::string describe (juce::Colour c)
    {
        return c.toDisplayString (true).toStdString();
    }

    namespace
    {
        int weakestChannel (juce::Colour c) noexcept
        {
            return juce::jmin ((int) c.getRed(), (int) c.getGreen(), (int) c.getBlue());
        }
    }

    TextMatch compareText (const juce::Image& image, juce::Rectangle<int> area,
                           const juce::String& text, const juce::Font& font, juce::Rectangle<int> textBounds,
                           juce::Justification justification, juce::Colour textColour)
    {
        return compareInk (image, area, textColour, [&] (juce::Graphics& g) {
            g.setFont (font);
            g.drawText (text, textBounds, justification, true);
        });
    }

    TextMatch compareInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour textColour,
                          const std::function<void (juce::Graphics&)>& drawReference)
    {
        juce::Image reference (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);

        {
            juce::Graphics g (reference);
            g.fillAll (juce::Colours::black);
            g.setColour (textColour);
            drawReference (g);
        }

        area = area.getIntersection (image.getBounds());

        // Text covers a minority of any area it is looked for in, so the median is its background.
        std::vector<int> levels;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                levels.push_back (weakestChannel (image.getPixelAt (x, y)));

        if (levels.empty())
            return {};

        std::nth_element (levels.begin(), levels.begin() + (long) levels.size() / 2, levels.end());
        const auto background = levels[levels.size() / 2];
        const auto ink = weakestChannel (textColour);

        // Half-way between background and text, on each picture's own background.
        const auto actualThreshold = background + (ink - background) / 2;
        const auto referenceThreshold = ink / 2;

        TextMatch result;

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto expected = weakestChannel (reference.getPixelAt (x, y)) > referenceThreshold;
                const auto actual = weakestChannel (image.getPixelAt (x, y)) > actualThreshold;
                result.expectedInk += expected ? 1 : 0;
                result.actualInk += actual ? 1 : 0;
                result.mismatches += expected != actual ? 1 : 0;
            }
        }

        return result;
    }

    namespace
    {
        juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<int> position, juce::ModifierKeys modifiers)
        {
            const auto now = juce::Time::getCurrentTime();
            const auto where = position.toFloat();
            return { juce::Desktop::getInstance().getMainMouseSource(), where, modifiers,
                     juce::MouseInputSource::defaultPressure,
                     juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                     juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                     &component, &component, now, where, now, 1, false };
        }
    }

    void click (juce::Component& component, juce::Point<int> position)
    {
        const auto event = mouseEventAt (component, position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));

        // Through the base class, as the framework's mouse dispatch would call it.
        juce::Component& target = component;
        target.mouseDown (event);
        target.mouseUp (event);
    }

    void hover (juce::Component& component, juce::Point<int> position)
    {
        const auto event = mouseEventAt (component, position, {});
        juce::Component& target = component;
        target.mouseEnter (event);
        target.mouseMove (event);
    }

    void leave (juce::Component& component)
    {
        juce::Component& target = component;
        target.mouseExit (mouseEventAt (component, { -1, -1 }, {}));
    }

    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);

        if (! out.openedOk())
            return false;

        juce::PNGImageFormat png;
        return png.writeImageToStream (image, out);
    }

}
