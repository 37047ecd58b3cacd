extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "host/outputs/video_record.h"

namespace fliplay::host {
namespace {

// FFmpeg's libraries are loaded only when a video is asked for: linked in, they (and the codec
// libraries they pull in) would weigh on the start of every run. Only the headers are needed to
// build; the sonames carry the major versions the headers describe.
#define FLIPLAY_STRINGIFY2(x) #x
#define FLIPLAY_STRINGIFY(x) FLIPLAY_STRINGIFY2(x)

#define FLIPLAY_AVUTIL_FUNCTIONS(X) \
  X(av_dict_free)                   \
  X(av_dict_set)                    \
  X(av_frame_alloc)                 \
  X(av_frame_free)                  \
  X(av_frame_get_buffer)            \
  X(av_frame_make_writable)         \
  X(av_log_set_level)               \
  X(av_opt_set_q)                   \
  X(av_strerror)
#define FLIPLAY_SWSCALE_FUNCTIONS(X) \
  X(sws_freeContext)                 \
  X(sws_getCoefficients)             \
  X(sws_getContext)                  \
  X(sws_scale)                       \
  X(sws_setColorspaceDetails)
#define FLIPLAY_AVCODEC_FUNCTIONS(X) \
  X(av_packet_alloc)                 \
  X(av_packet_free)                  \
  X(av_packet_rescale_ts)            \
  X(av_packet_unref)                 \
  X(avcodec_alloc_context3)          \
  X(avcodec_find_encoder)            \
  X(avcodec_find_encoder_by_name)    \
  X(avcodec_free_context)            \
  X(avcodec_open2)                   \
  X(avcodec_parameters_from_context) \
  X(avcodec_receive_packet)          \
  X(avcodec_send_frame)
#define FLIPLAY_AVFORMAT_FUNCTIONS(X) \
  X(av_interleaved_write_frame)       \
  X(av_write_trailer)                 \
  X(avformat_alloc_output_context2)   \
  X(avformat_free_context)            \
  X(avformat_new_stream)              \
  X(avformat_write_header)            \
  X(avio_closep)                      \
  X(avio_open)

struct FfmpegFunctions {
#define FLIPLAY_FF_POINTER(name) decltype(&::name) name = nullptr;
  FLIPLAY_AVUTIL_FUNCTIONS(FLIPLAY_FF_POINTER)
  FLIPLAY_SWSCALE_FUNCTIONS(FLIPLAY_FF_POINTER)
  FLIPLAY_AVCODEC_FUNCTIONS(FLIPLAY_FF_POINTER)
  FLIPLAY_AVFORMAT_FUNCTIONS(FLIPLAY_FF_POINTER)
#undef FLIPLAY_FF_POINTER
};
FfmpegFunctions ff;

struct Library {
  const char* soname;
  void* handle = nullptr;
};

// Loads the four libraries, in the order they depend on each other, and every function; false
// and why in `error` when one is missing. They stay loaded to the process's end.
bool LoadFfmpeg(std::string& error) {
  if (ff.avformat_alloc_output_context2) return true;
  std::array<Library, 4> libraries{{
      {"libavutil.so." FLIPLAY_STRINGIFY(LIBAVUTIL_VERSION_MAJOR)},
      {"libswscale.so." FLIPLAY_STRINGIFY(LIBSWSCALE_VERSION_MAJOR)},
      {"libavcodec.so." FLIPLAY_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)},
      {"libavformat.so." FLIPLAY_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)},
  }};
  for (Library& library : libraries) {
    library.handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) {
      const char* why = dlerror();
      error = std::string("FFmpeg's libraries are not installed (") + (why ? why : library.soname) + ")";
      return false;
    }
  }
  FfmpegFunctions loaded;
  const char* missing = nullptr;
  void* library = nullptr;
#define FLIPLAY_FF_LOAD(name)                                                     \
  loaded.name = reinterpret_cast<decltype(loaded.name)>(dlsym(library, #name)); \
  if (!loaded.name && !missing) missing = #name;
  library = libraries[0].handle;
  FLIPLAY_AVUTIL_FUNCTIONS(FLIPLAY_FF_LOAD)
  library = libraries[1].handle;
  FLIPLAY_SWSCALE_FUNCTIONS(FLIPLAY_FF_LOAD)
  library = libraries[2].handle;
  FLIPLAY_AVCODEC_FUNCTIONS(FLIPLAY_FF_LOAD)
  library = libraries[3].handle;
  FLIPLAY_AVFORMAT_FUNCTIONS(FLIPLAY_FF_LOAD)
#undef FLIPLAY_FF_LOAD
  if (missing) {
    error = std::string("FFmpeg's libraries lack ") + missing + ", which fliplay uses";
    return false;
  }
  ff = loaded;
  // Failures come back as return values, which fliplay reports itself; FFmpeg's own log would
  // only add its progress and statistics to standard error.
  ff.av_log_set_level(AV_LOG_QUIET);
  return true;
}

std::string Why(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (ff.av_strerror(code, text, sizeof text) != 0) return "error " + std::to_string(code);
  return text;
}

// How each format is written: container, encoder (the first of these the libraries have), the
// encoder's picture format and options.
struct Recipe {
  const char* muxer;
  std::array<const char*, 2> encoders;  // by name; nullptr ends the list
  AVCodecID codecId;                    // any encoder of this codec, when none of the named is there
  AVPixelFormat pixelFormat;
  std::array<std::pair<const char*, const char*>, 6> encoderOptions;
  std::array<std::pair<const char*, const char*>, 2> muxerOptions;
};

Recipe RecipeFor(VideoFormat format) {
  switch (format) {
    case VideoFormat::Mkv:
      // FFV1 version 3 in BGR0: lossless RGB, each frame a key frame, slices checked by CRC.
      return {"matroska", {"ffv1", nullptr}, AV_CODEC_ID_FFV1, AV_PIX_FMT_BGR0,
              {{{"level", "3"}, {"g", "1"}, {"slicecrc", "1"}, {"coder", "range_def"}}}, {}};
    case VideoFormat::Gif:
      break;  // fliplay writes GIF itself (gif_writer.cpp)
    case VideoFormat::Apng:
      // RGB rather than palette indices: APNG has one palette for all its frames.
      return {"apng", {"apng", nullptr}, AV_CODEC_ID_APNG, AV_PIX_FMT_RGB24, {{{"pred", "none"}}}, {{{"plays", "0"}}}};
    case VideoFormat::Mp4:
      return {"mp4",
              {"libx264", "libopenh264"},
              AV_CODEC_ID_H264,
              AV_PIX_FMT_YUV420P,
              // Every frame in flight is 1600 x 1200: threads that share one frame (slices)
              // rather than each taking one, and a look-ahead of 10 frames, keep the encoder's
              // memory within a recording's share.
              // Flat colours in blocks of 5 x 6 pixels: the animation tuning's references and
              // B-frames find the blocks that moved; at veryfast, trellis quantisation keeps
              // their edges sharp for the bits, and deblocking at strength 0 rather than the
              // tuning's +1 leaves the pixels' own steps alone. At CRF 25 a file is about the
              // size of FFmpeg's own H.264 of the scaled file (its 4:4:4 against our 4:2:0),
              // in about half its time (bench/collection.py).
              {{{"preset", "veryfast"},
                {"crf", "25"},
                {"tune", "animation"},
                {"rc-lookahead", "10"},
                {"x264-params", "sliced-threads=1:trellis=1:deblock=0,0"}}},
              {{{"movflags", "+faststart"}}}};
    case VideoFormat::Webm:
      return {"webm",
              {"libvpx-vp9", nullptr},
              AV_CODEC_ID_VP9,
              AV_PIX_FMT_YUV420P,
              // As for MP4: a look-ahead of 5 frames rather than 25.
              {{{"crf", "24"}, {"b", "0"}, {"deadline", "good"}, {"cpu-used", "4"}, {"row-mt", "1"},
                {"lag-in-frames", "5"}}},
              {}};
  }
  return {};
}

struct FormatContextFree {
  void operator()(AVFormatContext* c) const {
    if (c->pb) ff.avio_closep(&c->pb);
    ff.avformat_free_context(c);
  }
};
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { ff.avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { ff.av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { ff.av_packet_free(&p); }
};
struct ScalerFree {
  void operator()(SwsContext* s) const { ff.sws_freeContext(s); }
};
struct DictionaryFree {
  AVDictionary* dictionary = nullptr;
  ~DictionaryFree() { ff.av_dict_free(&dictionary); }
};

constexpr int kEncoderThreads = 4;

class FfmpegEncoder final : public VideoEncoder {
 public:
  bool Open(const std::filesystem::path& file, VideoFormat format, VideoSize size, std::string& error);
  bool Write(const Picture& picture, const VideoTimeline::Frame& time, std::string& error) override;
  bool Close(std::string& error) override;

 private:
  // Fills frame_ with the picture in the encoder's picture format.
  bool Convert(const Picture& picture, std::string& error);
  // Sends a frame (nullptr: the end) and writes every packet the encoder has ready.
  bool Encode(const AVFrame* frame, std::string& error);
  bool CheckWrite(int result, std::string& error);

  VideoFormat format_{};
  VideoSize size_{kPictureWidth, kPictureHeight};
  std::unique_ptr<AVFormatContext, FormatContextFree> container_;
  std::unique_ptr<AVCodecContext, CodecContextFree> codec_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
  std::unique_ptr<AVPacket, PacketFree> packet_;
  std::unique_ptr<SwsContext, ScalerFree> scaler_;
  AVStream* stream_ = nullptr;
  std::vector<uint8_t> scaledRgb_;   // the picture at the video's size, for the scaler
  std::vector<int> sourceColumn_;    // nearest neighbour: the picture column of each video column
  std::vector<int> sourceRow_;
  std::map<int64_t, int64_t> durations_;  // by pts, until the encoder hands out the packet
  int64_t lastDuration_ = 0;
};

bool FfmpegEncoder::Open(const std::filesystem::path& file, VideoFormat format, VideoSize size, std::string& error) {
  format_ = format;
  if (VideoIsScaled(format)) size_ = size;
  const Recipe recipe = RecipeFor(format);

  // "file:" keeps a name with a colon in it from being taken for another protocol.
  const std::string url = "file:" + file.string();
  AVFormatContext* container = nullptr;
  int result = ff.avformat_alloc_output_context2(&container, nullptr, recipe.muxer, url.c_str());
  if (result < 0 || !container) {
    error = "FFmpeg has no " + std::string(recipe.muxer) + " muxer (" + Why(result) + ")";
    return false;
  }
  container_.reset(container);
  // The same run gives the same file, byte for byte: no random segment identifiers, no library
  // versions in the headers.
  container_->flags |= AVFMT_FLAG_BITEXACT;

  const AVCodec* encoder = nullptr;
  for (const char* name : recipe.encoders) {
    if (name && !encoder) encoder = ff.avcodec_find_encoder_by_name(name);
  }
  if (!encoder) encoder = ff.avcodec_find_encoder(recipe.codecId);
  if (!encoder) {
    error = std::string("FFmpeg's libraries have no encoder for ") + recipe.muxer + " (" +
            (recipe.encoders[0] ? recipe.encoders[0] : "") + ")";
    return false;
  }
  codec_.reset(ff.avcodec_alloc_context3(encoder));
  frame_.reset(ff.av_frame_alloc());
  packet_.reset(ff.av_packet_alloc());
  stream_ = ff.avformat_new_stream(container_.get(), nullptr);
  if (!codec_ || !frame_ || !packet_ || !stream_) {
    error = "out of memory";
    return false;
  }
  AVCodecContext& c = *codec_;
  c.width = size_.width;
  c.height = size_.height;
  c.pix_fmt = recipe.pixelFormat;
  c.time_base = AVRational{1, static_cast<int>(VideoUnitsPerSecond(format))};
  // Whatever the size, the picture is the VGA screen's: players show it at 4:3. Matroska says so
  // for the 320 x 200 picture too; APNG players heed no such field, so it keeps square pixels.
  const int aspectNum = 4 * size_.height, aspectDen = 3 * size_.width, common = std::gcd(aspectNum, aspectDen);
  const bool at4To3 = VideoIsScaled(format) || format == VideoFormat::Mkv;
  c.sample_aspect_ratio = at4To3 ? AVRational{aspectNum / common, aspectDen / common} : AVRational{1, 1};
  // Each encoder thread holds frames of its own: a few threads keep a recording's memory the
  // same on any machine, and the player itself needs a core.
  c.thread_count = kEncoderThreads;
  if (recipe.pixelFormat == AV_PIX_FMT_YUV420P) {
    // Limited-range BT.709, as the players of shared videos expect, and said in the stream.
    c.color_range = AVCOL_RANGE_MPEG;
    c.colorspace = AVCOL_SPC_BT709;
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_IEC61966_2_1;
  }
  if (container_->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c.flags |= AV_CODEC_FLAG_BITEXACT;
  DictionaryFree encoderOptions;
  for (const auto& [key, value] : recipe.encoderOptions) {
    if (key) ff.av_dict_set(&encoderOptions.dictionary, key, value, 0);
  }
  if ((result = ff.avcodec_open2(codec_.get(), encoder, &encoderOptions.dictionary)) < 0) {
    error = std::string("cannot start the ") + encoder->name + " encoder (" + Why(result) + ")";
    return false;
  }
  if ((result = ff.avcodec_parameters_from_context(stream_->codecpar, codec_.get())) < 0) {
    error = Why(result);
    return false;
  }
  stream_->time_base = c.time_base;
  stream_->sample_aspect_ratio = c.sample_aspect_ratio;

  frame_->format = c.pix_fmt;
  frame_->width = c.width;
  frame_->height = c.height;
  if ((result = ff.av_frame_get_buffer(frame_.get(), 0)) < 0) {
    error = Why(result);
    return false;
  }
  if (recipe.pixelFormat == AV_PIX_FMT_YUV420P) {
    scaler_.reset(ff.sws_getContext(size_.width, size_.height, AV_PIX_FMT_RGB24, size_.width, size_.height,
                                    AV_PIX_FMT_YUV420P, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler_) {
      error = "cannot convert pictures to YUV";
      return false;
    }
    const int* bt709 = ff.sws_getCoefficients(SWS_CS_ITU709);
    ff.sws_setColorspaceDetails(scaler_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    scaledRgb_.resize(static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height) * 3);
    for (int x = 0; x < size_.width; ++x) sourceColumn_.push_back(x * kPictureWidth / size_.width);
    for (int y = 0; y < size_.height; ++y) sourceRow_.push_back(y * kPictureHeight / size_.height);
  }

  if ((result = ff.avio_open(&container_->pb, url.c_str(), AVIO_FLAG_WRITE)) < 0) {
    error = Why(result);
    return false;
  }
  DictionaryFree muxerOptions;
  for (const auto& [key, value] : recipe.muxerOptions) {
    if (key) ff.av_dict_set(&muxerOptions.dictionary, key, value, 0);
  }
  return CheckWrite(ff.avformat_write_header(container_.get(), &muxerOptions.dictionary), error);
}

bool FfmpegEncoder::Convert(const Picture& picture, std::string& error) {
  const int result = ff.av_frame_make_writable(frame_.get());
  if (result < 0) {
    error = Why(result);
    return false;
  }
  std::array<Rgb, 256> colours;
  for (int i = 0; i < 256; ++i) colours[static_cast<std::size_t>(i)] = DacColour(picture.dac, static_cast<uint8_t>(i));
  const uint8_t* pixels = picture.pixels.data();
  AVFrame& f = *frame_;
  switch (codec_->pix_fmt) {
    case AV_PIX_FMT_BGR0:
    case AV_PIX_FMT_RGB24: {
      const bool bgr0 = codec_->pix_fmt == AV_PIX_FMT_BGR0;
      for (int y = 0; y < kPictureHeight; ++y) {
        uint8_t* out = f.data[0] + y * f.linesize[0];
        for (int x = 0; x < kPictureWidth; ++x) {
          const Rgb& c = colours[pixels[y * kPictureWidth + x]];
          if (bgr0) {
            *out++ = c[2], *out++ = c[1], *out++ = c[0], *out++ = 0;
          } else {
            *out++ = c[0], *out++ = c[1], *out++ = c[2];
          }
        }
      }
      break;
    }
    default: {
      // Each picture pixel becomes a block of whole video pixels, then the scaler makes YUV.
      uint8_t* out = scaledRgb_.data();
      for (int y = 0; y < size_.height; ++y) {
        const uint8_t* row = pixels + sourceRow_[static_cast<std::size_t>(y)] * kPictureWidth;
        for (int x = 0; x < size_.width; ++x) {
          const Rgb& c = colours[row[sourceColumn_[static_cast<std::size_t>(x)]]];
          *out++ = c[0], *out++ = c[1], *out++ = c[2];
        }
      }
      const uint8_t* source[1] = {scaledRgb_.data()};
      const int stride[1] = {size_.width * 3};
      ff.sws_scale(scaler_.get(), source, stride, 0, size_.height, f.data, f.linesize);
      break;
    }
  }
  return true;
}

bool FfmpegEncoder::Write(const Picture& picture, const VideoTimeline::Frame& time, std::string& error) {
  if (!Convert(picture, error)) return false;
  frame_->pts = time.pts;
  durations_[time.pts] = time.duration;
  lastDuration_ = time.duration;
  return Encode(frame_.get(), error);
}

bool FfmpegEncoder::Encode(const AVFrame* frame, std::string& error) {
  int result = ff.avcodec_send_frame(codec_.get(), frame);
  if (result < 0) {
    error = "the encoder failed (" + Why(result) + ")";
    return false;
  }
  for (;;) {
    result = ff.avcodec_receive_packet(codec_.get(), packet_.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) {
      error = "the encoder failed (" + Why(result) + ")";
      return false;
    }
    // The encoder may hold frames back and reorder them; each packet's duration is its
    // frame's, found by its timestamp.
    if (const auto found = durations_.find(packet_->pts); found != durations_.end()) {
      packet_->duration = found->second;
      durations_.erase(found);
    }
    ff.av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    if (!CheckWrite(ff.av_interleaved_write_frame(container_.get(), packet_.get()), error)) return false;
  }
}

bool FfmpegEncoder::CheckWrite(int result, std::string& error) {
  if (result >= 0 && container_->pb && container_->pb->error < 0) result = container_->pb->error;
  if (result >= 0) return true;
  error = Why(result);
  return false;
}

bool FfmpegEncoder::Close(std::string& error) {
  if (!Encode(nullptr, error)) return false;
  // APNG gives a frame the time to the next; the last one's is an option of the muxer, which
  // writes that frame with the trailer.
  if (format_ == VideoFormat::Apng) {
    ff.av_opt_set_q(container_->priv_data, "final_delay",
                    AVRational{static_cast<int>(lastDuration_), static_cast<int>(VideoUnitsPerSecond(format_))}, 0);
  }
  if (!CheckWrite(ff.av_write_trailer(container_.get()), error)) return false;
  return CheckWrite(ff.avio_closep(&container_->pb), error);
}

}  // namespace

bool LoadVideoLibraries(std::string& error) { return LoadFfmpeg(error); }

std::unique_ptr<VideoEncoder> OpenFfmpegEncoder(const std::filesystem::path& file, VideoFormat format, VideoSize size,
                                                std::string& error) {
  if (!LoadVideoLibraries(error)) return nullptr;
  auto encoder = std::make_unique<FfmpegEncoder>();
  if (!encoder->Open(file, format, size, error)) return nullptr;
  return encoder;
}

}  // namespace fliplay::host
