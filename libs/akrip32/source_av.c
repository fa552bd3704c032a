/* Monkey's Audio, TTA and ALAC through FFmpeg's libavformat and
 * libavcodec. Only these lossless codecs are taken: the demuxers would also
 * hand over MP3 or AAC, which are not sample-exact.
 *
 * One decoder per open file, reading forward: a read that continues where
 * the last one stopped decodes on; any other seeks to the packet at or
 * before the sample asked for, learns where it landed from the first
 * frame's timestamp and decodes up to the sample, so a seek is exact to the
 * sample. The file is read through its own descriptor (opened as a regular
 * file), never by name again. Decoding errors are errors: CRC checks are on
 * and nothing is concealed, so a damaged frame fails the read that reaches
 * it instead of passing silence or garbage as audio.
 *
 * Asked to (source_threads), a decoder that can decodes on FFmpeg's frame
 * threads: several packets at once, their frames coming out in order. */
#define _GNU_SOURCE
#include "source.h"
#include "files.h"

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    IO_BUFFER = 64 * 1024,
    RATE = 44100,
    /* Further ahead than this, a seek is cheaper than decoding on. */
    DECODE_ON_FRAMES = 10 * RATE,
};

typedef struct AvSource {
    Source base;
    int fd;
    AVFormatContext *fmt;
    AVCodecContext *ctx;
    AVPacket *pkt;
    AVFrame *frame;
    int stream;
    AVRational timeBase;
    int draining;
    /* The decoded frame, interleaved: frames [bufStart, bufStart + bufFrames)
     * of the file; bufStart < 0 when the position is not known. */
    int16_t *buf;
    size_t bufCapacity;
    int64_t bufStart;
    size_t bufFrames;
    /* The frames of the last packet sent, and of one that failed to decode:
     * reads there fail at once instead of decoding it again and again. On
     * threads the packet that fails is one sent earlier: none is kept. */
    int64_t packetFrom, packetTo;
    int64_t badFrom, badTo;
    int threaded;
    int atEnd; /* a read of the file, or the demuxer, reached its end */
} AvSource;

static void quiet(void)
{
    av_log_set_level(AV_LOG_QUIET);
}

static int io_read(void *opaque, uint8_t *out, int size)
{
    AvSource *s = opaque;
    for (;;) {
        ssize_t n = read(s->fd, out, (size_t)size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            s->atEnd = 1;
        return n == 0 ? AVERROR_EOF : (int)n;
    }
}

static int64_t io_seek(void *opaque, int64_t offset, int whence)
{
    AvSource *s = opaque;
    if (whence == AVSEEK_SIZE) {
        struct stat st;
        return fstat(s->fd, &st) == 0 ? (int64_t)st.st_size : -1;
    }
    off_t at = lseek(s->fd, (off_t)offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : (int64_t)at;
}

static int is_lossless(enum AVCodecID id)
{
    return id == AV_CODEC_ID_APE || id == AV_CODEC_ID_TTA || id == AV_CODEC_ID_ALAC;
}

static int is_s16(int format) { return format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P; }

/* The next decoded frame into buf. 1 a frame, 0 the end, -1 an error,
 * -2 a frame that cannot be placed (no timestamp just after a seek). */
static int decode_next(AvSource *s)
{
    int64_t next = s->bufStart < 0 ? -1 : s->bufStart + (int64_t)s->bufFrames;
    for (;;) {
        int r = avcodec_receive_frame(s->ctx, s->frame);
        if (r == AVERROR_EOF)
            return 0;
        if (r == 0)
            break;
        if (r != AVERROR(EAGAIN)) {
            s->badFrom = s->packetFrom;
            s->badTo = s->packetTo;
            return -1;
        }
        r = s->draining ? AVERROR_EOF : av_read_frame(s->fmt, s->pkt);
        if (r == AVERROR_EOF) {
            s->atEnd = 1;
            if (s->draining)
                return 0;
            s->draining = 1;
            if (avcodec_send_packet(s->ctx, NULL) < 0)
                return -1;
            continue;
        }
        if (r < 0)
            return -1;
        if (s->pkt->stream_index != s->stream) {
            av_packet_unref(s->pkt);
            continue;
        }
        s->packetFrom = s->packetTo = -1;
        if (!s->threaded && s->pkt->pts != AV_NOPTS_VALUE && s->pkt->duration > 0) {
            s->packetFrom = av_rescale_q(s->pkt->pts, s->timeBase, (AVRational){1, RATE});
            s->packetTo = av_rescale_q(s->pkt->pts + s->pkt->duration, s->timeBase, (AVRational){1, RATE});
        }
        r = avcodec_send_packet(s->ctx, s->pkt);
        av_packet_unref(s->pkt);
        if (r < 0) {
            s->badFrom = s->packetFrom;
            s->badTo = s->packetTo;
            return -1;
        }
    }
    AVFrame *f = s->frame;
    int ok = is_s16(f->format) && f->sample_rate == RATE && f->ch_layout.nb_channels == 2 && f->nb_samples >= 0;
    size_t frames = ok ? (size_t)f->nb_samples : 0;
    if (ok && frames > s->bufCapacity) {
        int16_t *grown = realloc(s->buf, frames * 2 * sizeof *grown);
        ok = grown != NULL;
        if (ok) {
            s->buf = grown;
            s->bufCapacity = frames;
        }
    }
    if (ok && next < 0) {
        /* Just after a seek: where the decoder landed. */
        int64_t pts = f->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) {
            av_frame_unref(f);
            return -2;
        }
        next = av_rescale_q(pts, s->timeBase, (AVRational){1, RATE});
    }
    if (ok && f->format == AV_SAMPLE_FMT_S16) {
        memcpy(s->buf, f->data[0], frames * 2 * sizeof(int16_t));
    } else if (ok) {
        const int16_t *left = (const int16_t *)(void *)f->data[0];
        const int16_t *right = (const int16_t *)(void *)f->data[1];
        for (size_t i = 0; i < frames; ++i) {
            s->buf[2 * i] = left[i];
            s->buf[2 * i + 1] = right[i];
        }
    }
    av_frame_unref(f);
    if (!ok)
        return -1;
    s->bufStart = next;
    s->bufFrames = frames;
    return 1;
}

/* Puts the decoder at or before `frame`, its position unknown until the
 * next frame decodes. `fromStart`: at the start of the file, position 0. */
static int seek_to(AvSource *s, int64_t frame, int fromStart)
{
    int64_t ts = fromStart ? 0 : av_rescale_q(frame, (AVRational){1, RATE}, s->timeBase);
    int r = av_seek_frame(s->fmt, s->stream, ts, AVSEEK_FLAG_BACKWARD);
    if (r < 0 && fromStart)
        r = avformat_seek_file(s->fmt, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE);
    if (r < 0)
        return -1;
    avcodec_flush_buffers(s->ctx);
    s->draining = 0;
    s->bufStart = fromStart ? 0 : -1;
    s->bufFrames = 0;
    return 0;
}

/* Decodes on until buf holds `frame`. */
static int reach(AvSource *s, int64_t frame)
{
    int sought = 0;
    if (s->bufStart < 0 || frame < s->bufStart || frame > s->bufStart + (int64_t)s->bufFrames + DECODE_ON_FRAMES) {
        if (seek_to(s, frame, 0) != 0)
            return -1;
        sought = 1;
    }
    for (;;) {
        if (s->bufStart >= 0 && frame >= s->bufStart && frame < s->bufStart + (int64_t)s->bufFrames)
            return 0;
        int r = decode_next(s);
        if (r == 1 && sought && s->bufStart > frame) {
            /* Landed past it (a demuxer without an exact index): from the start. */
            if (seek_to(s, 0, 1) != 0)
                return -1;
            sought = 0;
            continue;
        }
        if (r == 1)
            sought = 0;
        if (r == -2 && sought) {
            /* No timestamp to place the decoder: count from the start. */
            if (seek_to(s, 0, 1) != 0)
                return -1;
            sought = 0;
            continue;
        }
        if (r != 1)
            return -1;
    }
}

static int av_read_at(Source *source, uint64_t at, uint8_t *out, size_t bytes)
{
    AvSource *s = (AvSource *)source;
    int64_t frame = (int64_t)(at / SOURCE_FRAME_BYTES);
    size_t frames = bytes / SOURCE_FRAME_BYTES;
    if (s->badFrom >= 0 && frame < s->badTo && frame + (int64_t)frames > s->badFrom)
        return -1;
    while (frames > 0) {
        if (reach(s, frame) != 0) {
            s->bufStart = -1; /* the next read seeks afresh */
            return -1;
        }
        size_t from = (size_t)(frame - s->bufStart);
        size_t n = s->bufFrames - from;
        if (n > frames)
            n = frames;
        source_put_frames(out, s->buf + 2 * from, n);
        out += n * SOURCE_FRAME_BYTES;
        frame += (int64_t)n;
        frames -= n;
    }
    return 0;
}

static void av_close(Source *source)
{
    AvSource *s = (AvSource *)source;
    avcodec_free_context(&s->ctx);
    if (s->fmt) {
        AVIOContext *io = s->fmt->pb;
        avformat_close_input(&s->fmt);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
    av_packet_free(&s->pkt);
    av_frame_free(&s->frame);
    free(s->buf);
    if (s->fd >= 0)
        close(s->fd);
    free(s);
}

/* A decoder of the stream; on frame threads when `threads`. FFmpeg starts
 * them in avcodec_open2 with no name of their own: each takes the name its
 * starter has, for that moment ours. */
static AVCodecContext *open_decoder(AvSource *s, const AVCodec *codec, int threads)
{
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx || avcodec_parameters_to_context(ctx, s->fmt->streams[s->stream]->codecpar) < 0) {
        avcodec_free_context(&ctx);
        return NULL;
    }
    ctx->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
    ctx->flags2 &= ~AV_CODEC_FLAG2_SHOW_ALL;
    ctx->thread_type = FF_THREAD_FRAME;
    ctx->thread_count = !threads; /* 0: as many as there are processors */
    char name[16] = "";
    if (threads) {
        prctl(PR_GET_NAME, name);
        prctl(PR_SET_NAME, "qorv-decode");
    }
    int r = avcodec_open2(ctx, codec, NULL);
    if (threads)
        prctl(PR_SET_NAME, name);
    if (r < 0)
        avcodec_free_context(&ctx);
    return ctx;
}

static void av_threads(Source *source, int on)
{
    AvSource *s = (AvSource *)source;
    if (on == s->threaded || !(s->ctx->codec->capabilities & AV_CODEC_CAP_FRAME_THREADS))
        return;
    AVCodecContext *ctx = open_decoder(s, s->ctx->codec, on);
    if (!ctx)
        return; /* keeps the decoder it has */
    avcodec_free_context(&s->ctx); /* joins its threads */
    s->ctx = ctx;
    s->threaded = on;
    s->bufStart = -1;
}

static const SourceOps kAvOps = {.read_at = av_read_at, .close = av_close, .threads = av_threads};

/* Whether the stream is a CD's audio; else why not. */
static int check_format(const AVCodecParameters *par, SourceProblem *problem)
{
    int bits = par->bits_per_raw_sample ? par->bits_per_raw_sample : av_get_bytes_per_sample(par->format) * 8;
    if (par->format == AV_SAMPLE_FMT_FLT || par->format == AV_SAMPLE_FMT_FLTP || par->format == AV_SAMPLE_FMT_DBL ||
        par->format == AV_SAMPLE_FMT_DBLP)
        source_refuse(problem, SOURCE_FLOAT, 0);
    else if (!is_s16(par->format) || bits != 16)
        source_refuse(problem, SOURCE_BITS, bits);
    else if (par->sample_rate != RATE)
        source_refuse(problem, SOURCE_RATE, par->sample_rate);
    else if (par->ch_layout.nb_channels != 2)
        source_refuse(problem, SOURCE_CHANNELS, par->ch_layout.nb_channels);
    else
        return 1;
    return 0;
}

static uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

/* A Monkey's Audio file (3.98 and later) counts the bytes of its parts in
 * its descriptor; FFmpeg cuts the last frame at the file's end instead. */
static int ape_claims_more(int fd, int64_t size)
{
    uint8_t d[52];
    if (pread(fd, d, sizeof d, 0) != (ssize_t)sizeof d || memcmp(d, "MAC ", 4) != 0 || (d[4] | d[5] << 8) < 3980)
        return 0;
    uint32_t high = le32(d + 28);
    if (high > 0xFFFF)
        return 1; /* frames of more than 2^48 bytes: more than any file holds */
    uint64_t claimed = (uint64_t)le32(d + 8) + le32(d + 12) + le32(d + 16) + le32(d + 20) +
                       ((uint64_t)high << 32 | le32(d + 24));
    return claimed > (uint64_t)size;
}

static uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

/* Whether an MP4 file's boxes, back to back from its start, run past its
 * end: cut short, its table (the moov box after the audio) gone with it. */
static int mp4_cut(int fd)
{
    struct stat st;
    uint8_t h[16];
    if (fstat(fd, &st) != 0 || pread(fd, h, 8, 0) != 8 || memcmp(h + 4, "ftyp", 4) != 0)
        return 0;
    uint64_t at = 0, size = (uint64_t)st.st_size;
    while (at < size) {
        if (pread(fd, h, sizeof h, (off_t)at) < 8)
            return 1;
        uint64_t box = be32(h);
        if (box == 1) /* a 64-bit size follows */
            box = size - at < 16 ? UINT64_MAX : (uint64_t)be32(h + 8) << 32 | be32(h + 12);
        if (box < 8)
            return 0; /* to the end, or no box at all */
        if (box > size - at)
            return 1;
        at += box;
    }
    return 0;
}

/* Whether the frames the header's table places lie past the file's end. */
static int frames_missing(AvSource *s, AVStream *stream)
{
    struct stat st;
    if (fstat(s->fd, &st) != 0)
        return 0;
    if (stream->codecpar->codec_id == AV_CODEC_ID_APE && ape_claims_more(s->fd, (int64_t)st.st_size))
        return 1;
    int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry *e = avformat_index_get_entry(stream, i);
        if (e && e->pos + e->size > (int64_t)st.st_size)
            return 1;
    }
    return 0;
}

/* Whether the header's last and first samples decode, each sought rather
 * than decoded up to: a file cut short (a header and nothing more, frames
 * missing) or a broken header would otherwise be read as silence or fail
 * every track, while damage in between fails only the reads that reach it. */
static int ends_decode(AvSource *s)
{
    uint8_t probe[SOURCE_FRAME_BYTES];
    s->atEnd = 0;
    s->bufStart = -1;
    if (av_read_at(&s->base, s->base.bytes - SOURCE_FRAME_BYTES, probe, sizeof probe) != 0)
        return 0;
    s->bufStart = -1;
    return av_read_at(&s->base, 0, probe, sizeof probe) == 0;
}

/* The file's length in frames when its header does not say: decoded
 * through, then back to the start. */
static int64_t count_frames(AvSource *s)
{
    if (seek_to(s, 0, 1) != 0)
        return -1;
    int64_t frames = 0;
    int r;
    while ((r = decode_next(s)) == 1)
        frames += (int64_t)s->bufFrames;
    if (r != 0 || seek_to(s, 0, 1) != 0)
        return -1;
    return frames;
}

Source *source_open_av(const char *path, SourceProblem *problem)
{
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, quiet);
    source_refuse(problem, SOURCE_UNREADABLE, 0);
    AvSource *s = calloc(1, sizeof *s);
    if (!s)
        return NULL;
    s->base.ops = &kAvOps;
    s->base.decoded = 1;
    s->bufStart = 0;
    s->packetFrom = s->packetTo = s->badFrom = s->badTo = -1;
    s->fd = files_open_regular(path);
    uint8_t *ioBuffer = s->fd >= 0 ? av_malloc(IO_BUFFER) : NULL;
    AVIOContext *io = ioBuffer ? avio_alloc_context(ioBuffer, IO_BUFFER, 0, s, io_read, NULL, io_seek) : NULL;
    if (!io) {
        av_free(ioBuffer);
        av_close(&s->base);
        return NULL;
    }
    s->fmt = avformat_alloc_context();
    if (!s->fmt) {
        av_freep(&io->buffer);
        avio_context_free(&io);
        av_close(&s->base);
        return NULL;
    }
    s->fmt->pb = io;
    s->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    /* Only the demuxers and decoders of these three formats ever see a
     * user's file, not every image and video format FFmpeg knows. */
    s->fmt->format_whitelist = av_strdup("ape,tta,mov");
    s->fmt->codec_whitelist = av_strdup("ape,tta,alac");
    if (avformat_open_input(&s->fmt, NULL, NULL, NULL) < 0) {
        /* avformat_open_input freed the context but not our I/O. */
        av_freep(&io->buffer);
        avio_context_free(&io);
        source_refuse(problem, mp4_cut(s->fd) ? SOURCE_SHORT : SOURCE_UNSUPPORTED, 0);
        av_close(&s->base);
        return NULL;
    }
    source_refuse(problem, SOURCE_UNSUPPORTED, 0);
    const AVCodec *codec = NULL;
    s->stream = avformat_find_stream_info(s->fmt, NULL) < 0
                    ? -1
                    : av_find_best_stream(s->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (s->stream < 0 || !codec || !is_lossless(codec->id)) {
        av_close(&s->base);
        return NULL;
    }
    AVStream *stream = s->fmt->streams[s->stream];
    if (!check_format(stream->codecpar, problem)) {
        av_close(&s->base);
        return NULL;
    }
    s->timeBase = stream->time_base;
    s->ctx = open_decoder(s, codec, 0);
    s->pkt = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (!s->ctx || !s->pkt || !s->frame) {
        av_close(&s->base);
        return NULL;
    }
    int64_t frames = stream->duration != AV_NOPTS_VALUE && stream->duration > 0
                         ? av_rescale_q(stream->duration, s->timeBase, (AVRational){1, RATE})
                         : count_frames(s);
    if (frames < 0 || (uint64_t)frames > SOURCE_MAX_FRAMES) {
        source_refuse(problem, SOURCE_UNREADABLE, 0);
        av_close(&s->base);
        return NULL;
    }
    s->base.bytes = (uint64_t)frames * SOURCE_FRAME_BYTES;
    if (frames_missing(s, stream)) {
        source_refuse(problem, SOURCE_SHORT, 0);
        av_close(&s->base);
        return NULL;
    }
    if (frames > 0 && !files_known_whole(s->fd) && !ends_decode(s)) {
        source_refuse(problem, s->atEnd ? SOURCE_SHORT : SOURCE_BROKEN, 0);
        av_close(&s->base);
        return NULL;
    }
    if (seek_to(s, 0, 1) != 0) {
        source_refuse(problem, SOURCE_UNREADABLE, 0);
        av_close(&s->base);
        return NULL;
    }
    files_note_whole(s->fd);
    source_refuse(problem, SOURCE_OK, 0);
    return &s->base;
}
