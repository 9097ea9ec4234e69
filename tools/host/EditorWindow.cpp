#include "EditorWindow.h"

#if JUCE_LINUX
#include "testkit/QrDecoder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#elif JUCE_WINDOWS
#include <windows.h>
#endif

EditorWindow::EditorWindow (juce::AudioPluginInstance& plugin)
    : juce::DocumentWindow ("Tessivo", juce::Colours::black, 0, true)
{
    setUsingNativeTitleBar (false);
    setTitleBarHeight (0);

    editor = plugin.createEditorIfNeeded();

    if (editor != nullptr)
    {
        setContentNonOwned (editor, true);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }
}

EditorWindow::~EditorWindow()
{
    if (editor != nullptr)
    {
        clearContentComponent();
        delete editor;   // the hosted editor tells the plug-in that its view closes
    }
}

namespace
{
    // Input is the system's to deliver: let both programs' event loops see it before going on.
    void letInputArrive()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    }

#if JUCE_LINUX
    bool sendPointer (juce::Point<int> screen, bool click)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return false;

        int event = 0, error = 0, major = 0, minor = 0;
        const auto ok = XTestQueryExtension (display, &event, &error, &major, &minor) != 0;

        if (ok)
        {
            XTestFakeMotionEvent (display, -1, screen.x, screen.y, CurrentTime);

            if (click)
            {
                XTestFakeButtonEvent (display, 1, True, CurrentTime);
                XTestFakeButtonEvent (display, 1, False, CurrentTime);
            }

            XSync (display, False);
        }

        XCloseDisplay (display);
        return ok;
    }
#elif JUCE_WINDOWS
    // The pointer moves there, and the window under it (the plug-in's own, a child of ours) gets
    // the messages the system sends for a hand on the mouse. Injected input (SendInput) would
    // need the window in the foreground, which nothing grants a host without a desktop session.
    bool sendPointer (juce::Point<int> screen, bool click)
    {
        POINT where { screen.x, screen.y };
        SetCursorPos (where.x, where.y);
        const auto target = WindowFromPoint (where);

        if (target == nullptr)
            return false;

        ScreenToClient (target, &where);
        const auto position = MAKELPARAM (where.x, where.y);
        PostMessage (target, WM_MOUSEMOVE, 0, position);

        if (click)
        {
            PostMessage (target, WM_LBUTTONDOWN, MK_LBUTTON, position);
            PostMessage (target, WM_LBUTTONUP, 0, position);
        }

        return true;
    }
#else
    bool sendPointer (juce::Point<int>, bool)
    {
        return false;
    }
#endif

#if JUCE_LINUX
    bool sendKeys (const juce::String& text, juce::Point<int>)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return false;

        int event = 0, error = 0, major = 0, minor = 0;
        auto ok = XTestQueryExtension (display, &event, &error, &major, &minor) != 0;
        const auto shift = XKeysymToKeycode (display, XK_Shift_L);

        for (auto c : text)
        {
            // Printable ASCII is its own keysym; a key whose plain level is another needs Shift.
            const auto keysym = (KeySym) c;
            const auto keycode = XKeysymToKeycode (display, keysym);

            if (keycode == 0 || c < 0x20 || c > 0x7e)
            {
                ok = false;
                break;
            }

            const auto shifted = XkbKeycodeToKeysym (display, keycode, 0, 0) != keysym;

            if (shifted)
                XTestFakeKeyEvent (display, shift, True, CurrentTime);

            XTestFakeKeyEvent (display, keycode, True, CurrentTime);
            XTestFakeKeyEvent (display, keycode, False, CurrentTime);

            if (shifted)
                XTestFakeKeyEvent (display, shift, False, CurrentTime);

            XSync (display, False);
        }

        XCloseDisplay (display);
        return ok;
    }
#elif JUCE_WINDOWS
    // Characters to the window that has the field, as the system sends them for keys typed.
    bool sendKeys (const juce::String& text, juce::Point<int> screen)
    {
        const auto target = WindowFromPoint ({ screen.x, screen.y });

        if (target == nullptr)
            return false;

        for (auto c : text)
            PostMessage (target, WM_CHAR, (WPARAM) c, 1);

        return true;
    }
#else
    bool sendKeys (const juce::String&, juce::Point<int>)
    {
        return false;
    }
#endif
}

bool EditorWindow::movePointerTo (juce::Point<int> inView)
{
    if (editor == nullptr)
        return false;

    const auto ok = sendPointer (editor->localPointToGlobal (inView), false);
    letInputArrive();
    return ok;
}

bool EditorWindow::typeText (const juce::String& text)
{
    if (editor == nullptr)
        return false;

    const auto ok = sendKeys (text, editor->localPointToGlobal (TessivoWindow::pairingCard));
    letInputArrive();
    return ok;
}

bool EditorWindow::clickAt (juce::Point<int> inView)
{
    if (! movePointerTo (inView))
        return false;

    const auto ok = sendPointer (editor->localPointToGlobal (inView), true);
    letInputArrive();
    return ok;
}

#if JUCE_LINUX
namespace
{
    juce::Image readWindow (Display* display, ::Window window)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, window, &attributes);

        juce::Image image;

        if (auto* x = XGetImage (display, window, 0, 0, (unsigned int) attributes.width, (unsigned int) attributes.height, AllPlanes, ZPixmap))
        {
            image = juce::Image (juce::Image::RGB, x->width, x->height, false);
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

            for (int yy = 0; yy < x->height; ++yy)
                for (int xx = 0; xx < x->width; ++xx)
                {
                    const auto p = XGetPixel (x, xx, yy);
                    pixels.setPixelColour (xx, yy, juce::Colour ((juce::uint8) ((p & x->red_mask) >> 16), (juce::uint8) ((p & x->green_mask) >> 8), (juce::uint8) (p & x->blue_mask)));
                }

            XDestroyImage (x);
        }

        return image;
    }
}

juce::Image EditorWindow::grabPixels()
{
    auto* peer = getPeer();

    if (peer == nullptr)
        return {};

    // The plug-in draws into its own child window, so read the screen rather than painting
    // the component tree.
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    const auto image = readWindow (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle());
    XCloseDisplay (display);
    return image;
}

juce::Image grabScreen()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    const auto image = readWindow (display, DefaultRootWindow (display));
    XCloseDisplay (display);
    return image;
}

std::shared_ptr<void> prepareDisplayWithoutWindowManager()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    for (auto* name : { "WM_CHANGE_STATE", "WM_DELETE_WINDOW", "WM_PROTOCOLS", "WM_STATE", "WM_TAKE_FOCUS",
                        "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_PING",
                        "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE",
                        "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WORKAREA" })
        XInternAtom (display, name, False);

    XSync (display, False);
    return std::shared_ptr<void> (display, [] (void* d) { XCloseDisplay (static_cast<Display*> (d)); });
}

juce::String decodeQrCode (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    const auto texts = QrDecoder::decodeImage (image);
    return texts.empty() ? juce::String() : juce::String::fromUTF8 (texts.front().c_str());
}

#else

// Elsewhere the window is only shown; the Linux host reads it off the screen (scan-screen).
juce::Image EditorWindow::grabPixels() { return {}; }
juce::Image grabScreen() { return {}; }
std::shared_ptr<void> prepareDisplayWithoutWindowManager() { return std::make_shared<int> (0); }
juce::String decodeQrCode (const juce::Image&) { return {}; }

#endif
