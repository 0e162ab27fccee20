// The MP4 writer on FFmpeg. FFmpeg's headers are known to this file only.

#include "platform/MomentVideoLinux.h"

#include <map>
#include <mutex>

#include <pthread.h>

#include "recording/MomentThreads.h"

// Turns queued pictures and sound blocks into one MP4 file on a detached thread. startThread()
// gives the thread its own reference to the Writer, threadMain() guards run(), and run() opens the
// encoders, takes items in queue order, flushes and closes. Encoder holds the FFmpeg objects and
// works on that thread without the lock, while the queue, flags and stage fields are shared and
// change under it. enterStage() and leaveStage() bracket the encoder work, so an observer can
// measure how long a call has lasted. The file is kept only if the steps succeed and stop is still
// unset at the end.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace MomentVideoLinux
{
namespace
{
constexpr int videoBitRate = 4000000;
constexpr int soundBitRate = 24000 * 8;
constexpr AVRational hundredNanoseconds { 1, 10000000 };
// One frame at 30 per second is 1,000 ticks: a time of 333,333 units of 100 ns gives 999.999 and
// rounds to 1,000.
constexpr AVRational videoTimeBase { 1, 30000 }; // fine enough for the last frame's odd time
constexpr AVRational frameRate { 30, 1 };
constexpr size_t writerStackBytes = 0x200000;

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// FFmpeg and libx264 talk at the info level on every file. Quiet them only
// while nobody else in the process has chosen a level.
void quietFfmpegLog()
{
    static std::once_flag once;
    std::call_once (once, []
                    {
                        if (av_log_get_level() == AV_LOG_INFO)
                            av_log_set_level (AV_LOG_ERROR);
                    });
}

// Carries both references across pthread_create. The new thread owns it once creation succeeds;
// startThread() deletes it otherwise.
struct ThreadStart
{
    std::shared_ptr<Writer> writer;
    std::shared_ptr<void> running;
};

void* writerThreadEntry (void* arg)
{
    // Linux allows 16 bytes with the terminator and this name takes all of them; a longer one
    // would be refused.
    pthread_setname_np (pthread_self(), "Orvo mp4 writer");
    std::unique_ptr<ThreadStart> start (static_cast<ThreadStart*> (arg));
    // Moved into a local so that the token outlives the Writer reference, which threadMain() drops
    // before it returns.
    auto running = std::move (start->running);
    Writer::threadMain (new std::shared_ptr<Writer> (std::move (start->writer)));
    start.reset();
    return nullptr; // running goes last
}
} // namespace

//==============================================================================
struct Writer::Encoder
{
    AVFormatContext* format = nullptr;
    // Set only once avio_open has succeeded, so the destructor knows there is a handle to close.
    bool fileOpen = false;
    // run() writes a trailer only when this is set, because a trailer needs a header before it.
    bool headerWritten = false;

    AVCodecContext* video = nullptr;
    AVStream* videoStream = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* audioStream = nullptr;

    SwsContext* scale = nullptr;
    SwrContext* resample = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;

    int width = 0;
    int height = 0;
    // Running count of sound frames sent, which is also the next timestamp since the audio time
    // base is one tick per sample.
    int64_t soundPts = 0;
    // Starts at -1 so that the first picture may have timestamp 0.
    int64_t lastVideoPts = -1;
    std::map<int64_t, int64_t> durations; // video pts -> its duration, both in videoTimeBase
    std::vector<float> left, right;

    // Works from any half-opened state, as the pointers start null and FFmpeg's free functions
    // accept that. The file handle must be closed first because it hangs off format, which goes
    // last and takes both streams with it.
    ~Encoder()
    {
        if (fileOpen)
            avio_closep (&format->pb);
        av_packet_free (&packet);
        av_frame_free (&sound);
        av_frame_free (&picture);
        if (fifo != nullptr)
            av_audio_fifo_free (fifo);
        swr_free (&resample);
        sws_freeContext (scale);
        avcodec_free_context (&audio);
        avcodec_free_context (&video);
        avformat_free_context (format);
    }

    bool openVideo (int w, int h)
    {
        width = w;
        height = h;
        const AVCodec* codec = avcodec_find_encoder_by_name ("libx264");
        if (codec == nullptr || (videoStream = avformat_new_stream (format, nullptr)) == nullptr
            || (video = avcodec_alloc_context3 (codec)) == nullptr)
            return false;

        video->width = w;
        video->height = h;
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        video->time_base = videoTimeBase;
        video->framerate = frameRate;
        video->bit_rate = videoBitRate;
        video->sample_aspect_ratio = { 1, 1 };
        video->field_order = AV_FIELD_PROGRESSIVE;
        video->color_range = AVCOL_RANGE_MPEG;
        video->colorspace = AVCOL_SPC_BT709;
        video->color_primaries = AVCOL_PRI_BT709;
        video->color_trc = AVCOL_TRC_BT709;
        // MP4 keeps the codec headers in the container rather than in the packets. The flag must
        // be set before avcodec_open2, and the parameters copied after it, for the stream to
        // receive them.
        if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
            video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // A private option of libx264, read when the codec opens, so setting it later would have
        // no effect.
        av_opt_set (video->priv_data, "preset", "veryfast", 0);

        if (avcodec_open2 (video, codec, nullptr) < 0 || avcodec_parameters_from_context (videoStream->codecpar, video) < 0)
            return false;
        videoStream->time_base = videoTimeBase;
        videoStream->avg_frame_rate = frameRate;
        videoStream->sample_aspect_ratio = { 1, 1 };

        scale = sws_getContext (w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (scale == nullptr)
            return false;
        // BT.709 coefficients into limited range, as the stream is tagged.
        sws_setColorspaceDetails (scale, sws_getCoefficients (SWS_CS_DEFAULT), 1, sws_getCoefficients (SWS_CS_ITU709), 0,
                                  0, 1 << 16, 1 << 16);

        // One frame is reused for every picture; writePicture() makes it writable before filling
        // it again.
        picture = av_frame_alloc();
        if (picture == nullptr)
            return false;
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = w;
        picture->height = h;
        return av_frame_get_buffer (picture, 0) >= 0;
    }

    bool openAudio (int rate)
    {
        const AVCodec* codec = avcodec_find_encoder (AV_CODEC_ID_AAC);
        if (codec == nullptr || (audioStream = avformat_new_stream (format, nullptr)) == nullptr
            || (audio = avcodec_alloc_context3 (codec)) == nullptr)
            return false;

        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = rate;
        if (av_channel_layout_copy (&audio->ch_layout, &stereo) < 0)
            return false;
        audio->bit_rate = soundBitRate;
        audio->time_base = { 1, rate };
        if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
            audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        if (avcodec_open2 (audio, codec, nullptr) < 0 || avcodec_parameters_from_context (audioStream->codecpar, audio) < 0)
            return false;
        audioStream->time_base = audio->time_base;

        // Rate and layout are equal on both sides, so this only converts interleaved 16-bit
        // samples to separate float planes, the format the AAC encoder takes.
        if (swr_alloc_set_opts2 (&resample, &stereo, AV_SAMPLE_FMT_FLTP, rate, &stereo, AV_SAMPLE_FMT_S16, rate, 0, nullptr) < 0
            || swr_init (resample) < 0)
            return false;

        // The encoder wants blocks of exactly frame_size samples, whatever size the queued blocks
        // have. The fifo bridges the two and grows by itself when a larger block arrives.
        const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
        fifo = av_audio_fifo_alloc (AV_SAMPLE_FMT_FLTP, 2, 2 * frameSize);
        sound = av_frame_alloc();
        if (fifo == nullptr || sound == nullptr)
            return false;
        sound->format = AV_SAMPLE_FMT_FLTP;
        sound->nb_samples = frameSize;
        sound->sample_rate = rate;
        if (av_channel_layout_copy (&sound->ch_layout, &stereo) < 0)
            return false;
        return av_frame_get_buffer (sound, 0) >= 0;
    }

    // Every packet the encoder has ready goes to the file.
    bool drain (AVCodecContext* codec, AVStream* stream, bool isVideo)
    {
        for (;;)
        {
            // EAGAIN means the encoder wants more input and EOF that a flush is complete; both are
            // a normal end here.
            const int got = avcodec_receive_packet (codec, packet);
            if (got == AVERROR (EAGAIN) || got == AVERROR_EOF)
                return true;
            if (got < 0)
                return false;

            if (isVideo)
            {
                // libx264 leaves durations out; the muxer needs the last one.
                const auto found = durations.find (packet->pts);
                if (found != durations.end())
                {
                    // The lookup and this assignment come before the rescale, since the map's keys
                    // and values are in the codec's time base. Packets may leave in another order
                    // than the pictures went in, hence a search by pts.
                    packet->duration = found->second;
                    durations.erase (found);
                }
            }
            packet->stream_index = stream->index;
            // The muxer may choose its own stream time base when the header is written, so the
            // stream's current value is used, not the one set in openVideo().
            av_packet_rescale_ts (packet, codec->time_base, stream->time_base);
            // Takes over the packet's data and leaves the packet blank for the next round.
            if (av_interleaved_write_frame (format, packet) < 0)
                return false;
        }
    }

    bool writePicture (const Sample& item)
    {
        // A buffer of the wrong size fails here, before sws_scale could read past its end; 1280 x
        // 720 needs 3,686,400 bytes. The encoder may still refer to the previous picture's buffer,
        // in which case the frame gets a new one.
        if (item.bytes.size() != (size_t) width * (size_t) height * 4u || av_frame_make_writable (picture) < 0)
            return false;

        const uint8_t* source[1] = { item.bytes.data() };
        const int stride[1] = { width * 4 };
        sws_scale (scale, source, stride, 0, height, picture->data, picture->linesize);

        auto pts = av_rescale_q (item.time, hundredNanoseconds, videoTimeBase);
        // Timestamps must rise strictly. Two items that both round to 1,000 become 1,000 and
        // 1,001.
        pts = std::max (pts, lastVideoPts + 1);
        lastVideoPts = pts;
        // At least one tick, so a very short picture doesn't end up with no duration. drain()
        // removes the entry when the matching packet comes out.
        durations[pts] = std::max<int64_t> (1, av_rescale_q (item.duration, hundredNanoseconds, videoTimeBase));
        picture->pts = pts;
        return avcodec_send_frame (video, picture) >= 0 && drain (video, videoStream, true);
    }

    // Sends the given number of frames from the fifo, which must hold that many. Only the last
    // call, from finish(), may pass fewer than a full block.
    bool encodeSound (int frames)
    {
        if (av_frame_make_writable (sound) < 0)
            return false;
        sound->nb_samples = frames;
        if (av_audio_fifo_read (fifo, reinterpret_cast<void**> (sound->data), frames) != frames)
            return false;
        sound->pts = soundPts;
        soundPts += frames;
        return avcodec_send_frame (audio, sound) >= 0 && drain (audio, audioStream, false);
    }

    // Sound is placed purely by counting samples: the item's own time is not read, so blocks must
    // arrive in order and without gaps.
    bool writeSound (const Sample& item)
    {
        // Four bytes make one stereo frame: two channels of two bytes.
        const int frames = (int) (item.bytes.size() / 4u);
        if (frames <= 0)
            return true;
        left.resize ((size_t) frames);
        right.resize ((size_t) frames);
        uint8_t* planes[2] = { reinterpret_cast<uint8_t*> (left.data()), reinterpret_cast<uint8_t*> (right.data()) };
        const uint8_t* input[1] = { item.bytes.data() };
        const int converted = swr_convert (resample, planes, frames, input, frames);
        if (converted < 0 || av_audio_fifo_write (fifo, reinterpret_cast<void**> (planes), converted) < converted)
            return false;

        const int frameSize = sound->nb_samples > 0 && audio->frame_size > 0 ? audio->frame_size : 1024;
        // With a frame size of 1,024, a first block of 1,600 frames sends one and leaves 576; a
        // second makes 2,176, sends two and leaves 128 for later.
        while (av_audio_fifo_size (fifo) >= frameSize)
            if (! encodeSound (frameSize))
                return false;
        return true;
    }

    // Drains both encoders and writes the trailer.
    bool finish()
    {
        // writeSound() has already sent every full block, so less than one remains, and the
        // encoder accepts a short block only as its last.
        const int rest = av_audio_fifo_size (fifo);
        if (rest > 0 && ! encodeSound (rest))
            return false;
        // A null frame starts the flush, after which the encoder takes no more input. Both
        // encoders must be emptied before the trailer, because the index it writes has to cover
        // their last packets.
        if (avcodec_send_frame (audio, nullptr) < 0 || ! drain (audio, audioStream, false))
            return false;
        if (avcodec_send_frame (video, nullptr) < 0 || ! drain (video, videoStream, true))
            return false;
        // With faststart this also shifts the media data to put the index in front, so it takes
        // longer for larger files.
        return av_write_trailer (format) >= 0;
    }
};

//==============================================================================
Writer::Writer() = default;
// Defined here because destroying the unique_ptr needs the complete Encoder type.
Writer::~Writer() = default;

// Stage, start time and busy change under one lock, so an observer never pairs a new stage with an
// old start time. A negative index keeps the previous one.
void Writer::enterStage (int newStage, int newIndex)
{
    {
        const std::lock_guard<std::mutex> hold (lock);
        busy = true;
        stageStart = now();
        stage = newStage;
        if (newIndex >= 0)
            index = newIndex;
    }
    changed.notify_all();
}

void Writer::leaveStage()
{
    {
        const std::lock_guard<std::mutex> hold (lock);
        busy = false;
    }
    changed.notify_all();
}

// Called without the lock held, so a hook that blocks doesn't keep abort() or an observer from
// getting in.
bool Writer::hookAllows (int stageNow, int indexNow) const
{
    return stageHook == nullptr || stageHook (*this, stageNow, indexNow);
}

void Writer::threadMain (std::shared_ptr<Writer>* heldByThread)
{
    // Released on return, after the last notify, so the Writer stays alive throughout even if
    // every other owner has let go.
    std::unique_ptr<std::shared_ptr<Writer>> held (heldByThread);
    auto& writer = **held;
    try
    {
        writer.run();
    }
    catch (...)
    {
        try
        {
            // An exception skips run()'s own closing, so the file is closed and removed here. The
            // cleanup has its own try because done must be set whatever happens; nobody can join a
            // detached thread.
            writer.closeFile();
            juce::File (writer.path).deleteFile();
        }
        catch (...)
        {
        }
    }
    {
        const std::lock_guard<std::mutex> hold (writer.lock);
        writer.done = true;
        writer.busy = false;
    }
    writer.changed.notify_all();
}

void Writer::run()
{
    enterStage (opening, -1);
    bool stopped;
    {
        const std::lock_guard<std::mutex> hold (lock);
        stopped = stop;
    }
    bool ok = ! stopped && open();
    leaveStage();

    while (ok)
    {
        Sample item;
        {
            std::unique_lock<std::mutex> hold (lock);
            changed.wait (hold, [this] { return stop || finish || ! queue.empty(); });
            // finish alone ends the loop only once the queue is empty, so everything queued before
            // it is still written. stop ends it at once.
            if (stop || queue.empty())
                break;
            item = std::move (queue.front());
            queue.pop_front();
        }

        // Encoding runs without the lock, so items can be queued and abort() can act meanwhile.
        ok = writeSample (item.video ? picture : sound, item.index, item);

        {
            const std::lock_guard<std::mutex> hold (lock);
            if (item.video)
            {
                // Counted down only after the write, so the picture in hand still counts as
                // queued. After a stop its buffer isn't kept, as abort() has already emptied
                // spare.
                --picturesQueued;
                if (! stop)
                    spare.push_back (std::move (item.bytes));
            }
        }
        changed.notify_all();
    }

    if (encoder != nullptr && encoder->headerWritten)
    {
        enterStage (finishing, -1);
        {
            const std::lock_guard<std::mutex> hold (lock);
            stopped = stop;
        }
        // Also reached after a failed write, but then ok stays false and the file is still
        // deleted.
        const bool finished = ! stopped && hookAllows (finishing, index) && finishFile();
        leaveStage();
        ok = ok && finished;
    }

    enterStage (closing, -1);
    // The result is ignored because the file must be closed in any case.
    hookAllows (closing, index);
    closeFile();
    leaveStage();

    bool keep;
    {
        const std::lock_guard<std::mutex> hold (lock);
        // stop is read again so that an abort during finishing or closing still discards the file;
        // succeeded is set only after the file is closed.
        keep = ok && ! stop;
        succeeded = keep;
    }
    changed.notify_all();
    if (! keep)
        juce::File (path).deleteFile();
}

// Both streams must exist with their parameters before the header is written. On failure the
// partly built Encoder stays in place, and run() releases it through closeFile().
bool Writer::open()
{
    if (! hookAllows (opening, 0))
        return false;

    quietFfmpegLog();
    encoder = std::make_unique<Encoder>();
    auto& e = *encoder;

    juce::File (path).deleteFile();
    if (avformat_alloc_output_context2 (&e.format, nullptr, "mp4", path.toRawUTF8()) < 0 || e.format == nullptr)
        return false;
    if (! e.openVideo (width, height) || ! e.openAudio (sampleRate))
        return false;

    e.packet = av_packet_alloc();
    if (e.packet == nullptr || avio_open (&e.format->pb, path.toRawUTF8(), AVIO_FLAG_WRITE) < 0)
        return false;
    e.fileOpen = true;

    // The index in front, so a shared video plays while it loads.
    AVDictionary* options = nullptr;
    av_dict_set (&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header (e.format, &options);
    // The muxer leaves a dictionary of unused options behind, which is the caller's to free, on
    // failure too.
    av_dict_free (&options);
    e.headerWritten = header >= 0;
    return e.headerWritten;
}

bool Writer::writeSample (int kind, int itemIndex, const Sample& item)
{
    enterStage (kind, itemIndex);
    bool stopped;
    {
        const std::lock_guard<std::mutex> hold (lock);
        // Catches an abort that came after the item left the queue; the false result then ends
        // run()'s loop.
        stopped = stop;
    }
    bool ok = false;
    if (! stopped && encoder != nullptr && hookAllows (kind, itemIndex))
        ok = kind == picture ? encoder->writePicture (item) : encoder->writeSound (item);
    leaveStage();
    return ok;
}

bool Writer::finishFile()
{
    return encoder != nullptr && encoder->finish();
}

void Writer::closeFile()
{
    // Runs Encoder's destructor, which closes the file handle. A second call does nothing.
    encoder.reset();
}

// Doesn't interrupt a running encoder call; the thread sees stop at its next check. Only pictures
// still in the queue are subtracted, since run() subtracts the one it has taken.
void Writer::abort()
{
    {
        const std::lock_guard<std::mutex> hold (lock);
        stop = true;
        for (const auto& item : queue)
            if (item.video)
                --picturesQueued;
        queue.clear();
        spare.clear();
    }
    changed.notify_all();
}

bool Writer::startThread (const std::shared_ptr<Writer>& writer)
{
    pthread_attr_t attributes;
    if (pthread_attr_init (&attributes) != 0)
        return false;
    pthread_attr_setstacksize (&attributes, writerStackBytes);
    pthread_attr_setdetachstate (&attributes, PTHREAD_CREATE_DETACHED);

    auto* start = new ThreadStart { writer, MomentThreads::token() };
    pthread_t thread;
    const int created = pthread_create (&thread, &attributes, writerThreadEntry, start);
    pthread_attr_destroy (&attributes);
    if (created != 0)
    {
        // No thread took ownership, so this gives back both the Writer reference and the token.
        delete start;
        return false;
    }
    return true;
}
} // namespace MomentVideoLinux
