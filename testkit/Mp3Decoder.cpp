#include "Mp3Decoder.h"

#include <mpg123.h>

Mp3Decoder::Mp3Decoder()
{
#if MPG123_API_VERSION < 46
    mpg123_init();
#endif
    int error = 0;
    auto* mh = mpg123_new (nullptr, &error);
    mpg123_param (mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);
    mpg123_format_none (mh);

    for (const long r : { 8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L })
        mpg123_format (mh, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    mpg123_open_feed (mh);
    handle = mh;
}

Mp3Decoder::~Mp3Decoder()
{
    auto* mh = static_cast<mpg123_handle*> (handle);
    mpg123_close (mh);
    mpg123_delete (mh);
}

void Mp3Decoder::feed (const std::string& bytes, std::vector<float>& samples)
{
    auto* mh = static_cast<mpg123_handle*> (handle);
    std::vector<unsigned char> out (1 << 16);
    size_t done = 0;
    auto result = mpg123_decode (mh, reinterpret_cast<const unsigned char*> (bytes.data()), bytes.size(), out.data(), out.size(), &done);

    for (;;)
    {
        if (result == MPG123_NEW_FORMAT)
        {
            int encoding = 0;
            mpg123_getformat (mh, &rate, &channels, &encoding);
        }

        const auto* f = reinterpret_cast<const float*> (out.data());
        samples.insert (samples.end(), f, f + done / sizeof (float));

        if (result == MPG123_ERR || result == MPG123_NEED_MORE)
            return;

        result = mpg123_decode (mh, nullptr, 0, out.data(), out.size(), &done);
    }
}
