/* m4vdec: MPEG-4 Part 2 visual and H.263 video decoder.
 *
 * A host reaches the library through three exported functions. The open
 * functions return a StreamInterface, a record of callbacks: feed compressed
 * bytes, send numbered commands, close. All records here are little-endian
 * with the layouts given; every size and offset is checked at compile time.
 */
#ifndef M4VDEC_H
#define M4VDEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define M4VDEC_API __declspec(dllexport)
#else
#define M4VDEC_API __attribute__((visibility("default")))
#endif

typedef struct StreamInterface StreamInterface;

/* Feeds `size` bytes; returns the count consumed. Null data or size 0 flushes
 * (returns 1 while pictures remain to be released, else 0). */
typedef uint32_t (*M4vFeedFn)(StreamInterface* stream, const uint8_t* data, uint32_t size);
/* Runs one command (M4V_CMD_*); returns its 32-bit result. */
typedef uint32_t (*M4vControlFn)(StreamInterface* stream, uint32_t arg, uint32_t code, void* data,
                                 uint32_t dataSize);
typedef void (*M4vEmptyFn)(StreamInterface* stream);
/* Ends the stream and frees the record. */
typedef uint64_t (*M4vCloseFn)(StreamInterface* stream);

/* 15 pointer-sized slots, 120 bytes. */
struct StreamInterface {
    void* reserved0;
    void* reserved1;
    void* reserved2;
    M4vFeedFn feedData;  /* slot 3 */
    void* reserved4;
    M4vControlFn control; /* slot 5 */
    void* reserved6;
    M4vEmptyFn empty;    /* slot 7: does nothing */
    M4vCloseFn close;    /* slot 8 */
    void* reserved9[5];
    void* context;       /* slot 14: the library's own */
};

/* The host's resource callback: answers "malloc" and "free" with function
 * addresses (or null for the standard library's). */
typedef void* (*M4vResourceFn)(const char* name);

M4VDEC_API StreamInterface* open_mpeg4in_Video_stream(void);
M4VDEC_API StreamInterface* open_mpeg4in_Video_stream_ex(M4vResourceFn resource, void* reserved1,
                                                         void* reserved2);
/* Id 1 gives the extended query function; any other id null. */
typedef uint32_t (*M4vQueryFn)(uint32_t id, void* out);
M4VDEC_API M4vQueryFn mpeg4in_Video_GetAPIExt(int32_t id);

/* Extended query ids. */
#define M4V_QUERY_ONE 3       /* writes the 32-bit integer 1 */
#define M4V_QUERY_VERSION 4   /* writes 11 characters, no NUL */
#define M4V_QUERY_PLATFORM 5  /* writes 14 characters, no NUL */

/* Command codes for the control callback. */
#define M4V_CMD_RESET 0x10000u
#define M4V_CMD_SET_OUTPUT_MODE 0x10001u
#define M4V_CMD_SET_OPTIONS 0x10002u
#define M4V_CMD_READ_STATE 0x10003u
#define M4V_CMD_GET_PICTURE_FORMAT 0x10004u
#define M4V_CMD_GET_TIME_CODE 0x10005u
#define M4V_CMD_GET_PICTURE_INFO_EXT 0x10006u
#define M4V_CMD_GET_PICTURE 0x10007u
#define M4V_CMD_PUT_USER_DATA 0x10008u
#define M4V_CMD_GET_PICTURE_USER_DATA 0x10009u
#define M4V_CMD_RESTART 0x1000Cu
#define M4V_CMD_GET_PICTURE_INFO_EXT2 0x1000Fu
#define M4V_CMD_READ_CLEAR_STATE 0x10010u
#define M4V_CMD_GET_PICTURE_COUNTERS 0x10014u
#define M4V_CMD_GET_STREAM_USER_DATA 0x101B2u
#define M4V_CMD_HEADER_ONLY_MODE 0x101B3u

/* Argument of M4V_CMD_GET_PICTURE_COUNTERS that asks for the counters. */
#define M4V_COUNTERS_ARG 0x80001005u

/* Flags word of M4V_CMD_SET_OPTIONS (when no settings block is passed). */
#define M4V_FLAG_DISPLAY_ORDER 0x10u
#define M4V_FLAG_POST_FILTER 0x200000u

/* Field-mode bits of M4V_CMD_GET_PICTURE. */
#define M4V_FIELD_INTERPOLATE 0x100u
#define M4V_FIELD_BLEND 0x200u

/* Stream state word bits. */
#define M4V_STATE_REPORT 0x1u
#define M4V_STATE_SEQUENCE_KNOWN 0x100u
#define M4V_STATE_I_PICTURE 0x400u
#define M4V_STATE_PICTURE 0x800u
#define M4V_STATE_PICTURE2 0x100000u
#define M4V_STATE_RELEASED 0x200000u
#define M4V_STATE_DECODED 0x400000u

/* Result codes. */
#define M4V_OK 0u
#define M4V_E_INVALIDARG 0x80070057u
#define M4V_E_POINTER 0x80004003u
#define M4V_E_FAIL 0x80004005u
#define M4V_E_FORMAT 0x80004008u
#define M4V_E_OUTOFMEMORY 0x80004009u

/* The settings block of M4V_CMD_SET_OPTIONS: 676 bytes of 32-bit words, of
 * which these are read. */
#define M4V_SETTINGS_SIZE 676u
typedef struct DecoderSettings {
    int32_t postFilter;          /* 0 */
    int32_t reserved;            /* 4 */
    int32_t unused0[10];
    int32_t counterOverlay;      /* 48 */
    int32_t unused1[10];
    int32_t skip;                /* 92: 1 skip B, 2 only I */
    int32_t continueAfterErrors; /* 96 */
    int32_t deinterlaceMode;     /* 100: 0 none, 1 blend, 2 interpolate, 4 only interlaced */
    int32_t idctChoice;          /* 104: nonzero double precision */
    int32_t outputOrder;         /* 108: nonzero decode order */
    int32_t unused2[29];
    int32_t brightness;          /* 228: 128 neutral */
    int32_t contrast;            /* 232: 128 neutral */
    int32_t unused3[110];
} DecoderSettings;

/* A picture: the host's output buffer, or a direct view of the decoder's own
 * planes (FourCC 0). 88 bytes. Strides are bytes; negative means bottom-up. */
typedef struct PictureDesc {
    uint32_t width;
    uint32_t height;
    uint32_t fourcc;
    uint32_t unused0;
    uint8_t* plane[3];
    uint8_t unused1[8];
    int32_t stride[3];
    uint8_t unused2[28];
} PictureDesc;

#define M4V_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
     ((uint32_t)(uint8_t)(d) << 24))

/* Picture format (M4V_CMD_GET_PICTURE_FORMAT), 44 bytes. */
typedef struct PictureFormatInfo {
    uint32_t width;
    uint32_t height;
    uint32_t aspectCode;
    uint32_t unused0[2];
    uint32_t vbvBufferSize;
    uint32_t unused1;
    uint32_t parWidth;
    uint32_t parHeight;
    uint32_t timeResolution;
    uint32_t timeIncrement;
} PictureFormatInfo;

/* Extended picture information (M4V_CMD_GET_PICTURE_INFO_EXT), 160 bytes. */
typedef struct PictureInfoExt {
    uint32_t timeIncrement;   /* 0 */
    uint32_t unused0;
    uint32_t pictureType;     /* 8: 1 I, 2 P/S, 3 B, 0 improved PB */
    uint32_t duration;        /* 12 */
    uint32_t unused1;
    uint32_t fcodeForward;    /* 20 */
    uint32_t unused2;
    uint32_t fcodeBackward;   /* 28 */
    uint32_t unused3[10];
    uint32_t advancedIntra;   /* 72 */
    uint32_t alternateVerticalScan; /* 76 */
    uint32_t unused4[2];
    uint32_t progressive;     /* 88 */
    uint32_t unused5[13];
    uint32_t loadIntraQuantMat;    /* 144 */
    uint32_t loadNonIntraQuantMat; /* 148 */
    uint32_t unused6[2];
} PictureInfoExt;

/* GOV time code (M4V_CMD_GET_TIME_CODE), 28 bytes. */
typedef struct TimeCodeInfo {
    uint32_t unused0;
    uint32_t hours;
    uint32_t minutes;
    uint32_t seconds;
    uint32_t unused1;
    uint32_t closedGov;
    uint32_t brokenLink;
} TimeCodeInfo;

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(StreamInterface) == 120, "StreamInterface layout");
static_assert(offsetof(StreamInterface, feedData) == 0x18, "StreamInterface layout");
static_assert(offsetof(StreamInterface, control) == 0x28, "StreamInterface layout");
static_assert(offsetof(StreamInterface, empty) == 0x38, "StreamInterface layout");
static_assert(offsetof(StreamInterface, close) == 0x40, "StreamInterface layout");
static_assert(offsetof(StreamInterface, context) == 0x70, "StreamInterface layout");
static_assert(sizeof(DecoderSettings) == 676, "DecoderSettings layout");
static_assert(offsetof(DecoderSettings, counterOverlay) == 48, "DecoderSettings layout");
static_assert(offsetof(DecoderSettings, skip) == 92, "DecoderSettings layout");
static_assert(offsetof(DecoderSettings, outputOrder) == 108, "DecoderSettings layout");
static_assert(offsetof(DecoderSettings, brightness) == 228, "DecoderSettings layout");
static_assert(offsetof(DecoderSettings, contrast) == 232, "DecoderSettings layout");
static_assert(sizeof(PictureDesc) == 88, "PictureDesc layout");
static_assert(offsetof(PictureDesc, plane) == 16, "PictureDesc layout");
static_assert(offsetof(PictureDesc, stride) == 48, "PictureDesc layout");
static_assert(sizeof(PictureFormatInfo) == 44, "PictureFormatInfo layout");
static_assert(offsetof(PictureFormatInfo, vbvBufferSize) == 20, "PictureFormatInfo layout");
static_assert(offsetof(PictureFormatInfo, parWidth) == 28, "PictureFormatInfo layout");
static_assert(offsetof(PictureFormatInfo, timeIncrement) == 40, "PictureFormatInfo layout");
static_assert(sizeof(PictureInfoExt) == 160, "PictureInfoExt layout");
static_assert(offsetof(PictureInfoExt, advancedIntra) == 72, "PictureInfoExt layout");
static_assert(offsetof(PictureInfoExt, progressive) == 88, "PictureInfoExt layout");
static_assert(offsetof(PictureInfoExt, loadIntraQuantMat) == 144, "PictureInfoExt layout");
static_assert(sizeof(TimeCodeInfo) == 28, "TimeCodeInfo layout");
static_assert(offsetof(TimeCodeInfo, brokenLink) == 24, "TimeCodeInfo layout");
#else
_Static_assert(sizeof(StreamInterface) == 120, "StreamInterface layout");
_Static_assert(sizeof(PictureDesc) == 88, "PictureDesc layout");
#endif

#endif /* M4VDEC_H */
