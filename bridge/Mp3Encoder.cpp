#include "Mp3Encoder.h"

#include <lame/lame.h>

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/** LAME's entry points, from the library loaded once for the whole process. */
struct Mp3Encoder::Library
{
    decltype (&::lame_init) init = nullptr;
    decltype (&::lame_set_in_samplerate) setInRate = nullptr;
    decltype (&::lame_set_out_samplerate) setOutRate = nullptr;
    decltype (&::lame_set_num_channels) setChannels = nullptr;
    decltype (&::lame_set_mode) setMode = nullptr;
    decltype (&::lame_set_brate) setBitRate = nullptr;
    decltype (&::lame_set_quality) setQuality = nullptr;
    decltype (&::lame_set_disable_reservoir) setNoReservoir = nullptr;
    decltype (&::lame_set_bWriteVbrTag) setVbrTag = nullptr;
    decltype (&::lame_init_params) initParams = nullptr;
    decltype (&::lame_encode_buffer_ieee_float) encode = nullptr;
    decltype (&::lame_close) close = nullptr;
    bool loaded = false;

    static const Library& get()
    {
        static const Library library;
        return library;
    }

private:
    Library()
    {
#ifdef _WIN32
        // Beside this module (the plug-in or the program), not wherever the host looks.
        HMODULE self = nullptr;
        wchar_t path[MAX_PATH] {};
        GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR> (&Library::get), &self);
        const auto length = GetModuleFileNameW (self, path, MAX_PATH);
        std::wstring file (path, length);
        file = file.substr (0, file.find_last_of (L"\\/") + 1) + L"libmp3lame-0.dll";
        auto* handle = LoadLibraryExW (file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        const auto find = [handle] (const char* name) { return handle != nullptr ? reinterpret_cast<void*> (GetProcAddress (handle, name)) : nullptr; };
#else
        auto* handle = dlopen ("libmp3lame.so.0", RTLD_NOW | RTLD_LOCAL);
        const auto find = [handle] (const char* name) { return handle != nullptr ? dlsym (handle, name) : nullptr; };
#endif

        if (handle == nullptr)
            return;

        const auto take = [&] (auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (find (name));
            return function != nullptr;
        };

        loaded = take (init, "lame_init") && take (setInRate, "lame_set_in_samplerate")
            && take (setOutRate, "lame_set_out_samplerate") && take (setChannels, "lame_set_num_channels")
            && take (setMode, "lame_set_mode") && take (setBitRate, "lame_set_brate")
            && take (setQuality, "lame_set_quality") && take (setNoReservoir, "lame_set_disable_reservoir")
            && take (setVbrTag, "lame_set_bWriteVbrTag") && take (initParams, "lame_init_params")
            && take (encode, "lame_encode_buffer_ieee_float") && take (close, "lame_close");
    }
};

bool Mp3Encoder::isAvailable()
{
    return Library::get().loaded;
}

int Mp3Encoder::outputRateFor (int sampleRate) noexcept
{
    constexpr int highestMp3RateHz = 48000;

    if (sampleRate <= highestMp3RateHz)
        return sampleRate;

    return sampleRate % 44100 == 0 ? 44100 : highestMp3RateHz;
}

bool Mp3Encoder::canEncode (int sampleRate, int channels)
{
    return create (sampleRate, channels) != nullptr;
}

std::unique_ptr<Mp3Encoder> Mp3Encoder::create (int sampleRate, int channels, int kbps)
{
    const auto& lib = Library::get();
    constexpr int lowestMp3RateHz = 8000;

    if (! lib.loaded || channels < 1 || sampleRate < lowestMp3RateHz)
        return nullptr;

    auto* lame = lib.init();

    if (lame == nullptr)
        return nullptr;

    const auto outChannels = std::min (channels, 2);
    constexpr int goodQuality = 5;   // LAME's 0 (best, slowest) to 9: its recommended default

    lib.setInRate (lame, sampleRate);
    lib.setOutRate (lame, outputRateFor (sampleRate));
    lib.setChannels (lame, outChannels);
    lib.setMode (lame, outChannels == 1 ? MONO : JOINT_STEREO);
    lib.setBitRate (lame, kbps);
    lib.setQuality (lame, goodQuality);
    lib.setNoReservoir (lame, 1);
    lib.setVbrTag (lame, 0);

    if (lib.initParams (lame) < 0)
    {
        lib.close (lame);
        return nullptr;
    }

    return std::unique_ptr<Mp3Encoder> (new Mp3Encoder (lib, lame, sampleRate, channels, kbps));
}

Mp3Encoder::Mp3Encoder (const Library& l, void* e, int rate, int numChannels, int kbps)
    : library (l), lame (e), sampleRate (rate), channels (numChannels), kilobitsPerSecond (kbps)
{
}

Mp3Encoder::~Mp3Encoder()
{
    library.close (static_cast<lame_t> (lame));
}

void Mp3Encoder::encode (const float* interleaved, int frames, std::string& out)
{
    if (frames <= 0)
        return;

    left.resize ((size_t) frames);
    right.resize ((size_t) frames);

    for (int f = 0; f < frames; ++f)
    {
        left[(size_t) f] = interleaved[f * channels];
        right[(size_t) f] = interleaved[f * channels + (channels > 1 ? 1 : 0)];
    }

    // LAME's own bound on what one call can write.
    scratch.resize ((size_t) (frames + frames / 4 + 7200));
    const auto written = library.encode (static_cast<lame_t> (lame), left.data(), channels > 1 ? right.data() : nullptr,
                                         frames, scratch.data(), (int) scratch.size());

    if (written > 0)
        out.append (reinterpret_cast<const char*> (scratch.data()), (size_t) written);
}
