#!/usr/bin/env bash
# Makes the small Matroska/WebM files the ebmlreader tests read, into the
# folder given as $1. Tiny resolutions and durations keep this to seconds.
# Runs once per version of this script: a marker named after the script's
# hash records that the set is complete.
set -euo pipefail
out="$1"
mkdir -p "$out"
marker=".done-$(sha1sum "$0" | cut -c1-12)"
[ -e "$out/$marker" ] && exit 0
rm -f "$out"/.done-*
cd "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
V="-f lavfi -i testsrc=size=64x48:rate=25:duration=0.4"
A="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.4"
A44="-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.4"

# Codec matrix: one video and one audio track per file where it fits.
ff $V $A -map 0 -map 1 -c:v libx264 -preset ultrafast -c:a aac -metadata:s:a language=ger h264_aac.mkv
ff $V $A -map 0 -map 1 -c:v libx265 -preset ultrafast -x265-params log-level=none -c:a ac3 hevc_ac3.mkv
ff $V $A -map 0 -map 1 -c:v libvpx -b:v 100k -c:a libvorbis vp8_vorbis.webm
ff $V $A -map 0 -map 1 -c:v libvpx-vp9 -b:v 100k -c:a libopus vp9_opus.webm
ff $V -c:v libaom-av1 -cpu-used 8 -b:v 50k av1.mkv
ff $V $A44 -map 0 -map 1 -c:v mpeg4 -c:a libmp3lame mpeg4_mp3.mkv
ff $V $A -map 0 -map 1 -c:v mjpeg -c:a flac mjpeg_flac.mkv
ff $A -c:a pcm_s16le pcm_s16le.mkv
ff $A -c:a pcm_s24le pcm_s24le.mkv
ff $A -c:a pcm_f32le pcm_f32le.mkv
ff $A -c:a pcm_s16be pcm_s16be.mkv
ff $A -c:a pcm_u8 pcm_u8.mkv

# Subtitles.
printf '1\n00:00:00,000 --> 00:00:00,200\nHello\n\n2\n00:00:00,200 --> 00:00:00,400\nWorld\n' > subs.srt
ff -i subs.srt subs.ass
ff $V -i subs.srt -i subs.ass -map 0 -map 1 -map 2 -c:v mjpeg -c:s:0 srt -c:s:1 ass subs.mkv

# mkvmerge: attachments, chapters, tags and several tracks.
printf 'CHAPTER01=00:00:00.000\nCHAPTER01NAME=Intro\nCHAPTER02=00:00:00.200\nCHAPTER02NAME=Middle\n' > chapters.txt
cat > tags.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Tags>
  <Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>
    <Simple><Name>TITLE</Name><String>Album Title</String></Simple>
    <Simple><Name>ARTIST</Name><String>Someone</String></Simple>
  </Tag>
  <Tag><Targets><TargetTypeValue>30</TargetTypeValue></Targets>
    <Simple><Name>TITLE</Name><String>Track Title</String></Simple>
    <Simple><Name>GENRE</Name><String>Test</String></Simple>
  </Tag>
</Tags>
XML
ff -f lavfi -i color=c=red:s=8x8 -frames:v 1 cover.png
mkvmerge -q -o several.mkv --chapters chapters.txt --global-tags tags.xml \
  --attachment-mime-type image/png --attach-file cover.png \
  --title "" h264_aac.mkv vp8_vorbis.webm

# Lacing kinds as mkvmerge writes them: Xiph and EBML (Vorbis), Xiph (AAC),
# fixed-size (AC-3).
mkvmerge -q -o laced_vorbis.mkv vp8_vorbis.webm
mkvmerge -q -o laced_aac.mkv h264_aac.mkv
mkvmerge -q -o laced_ac3.mkv hevc_ac3.mkv

# Several clusters and keyframes for seeking: 4 s, a keyframe each second,
# clusters of half a second; the same without Cues.
ff -f lavfi -i testsrc=size=64x48:rate=25:duration=4 -f lavfi -i sine=sample_rate=48000:duration=4 \
  -map 0 -map 1 -c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 -c:a aac \
  -cluster_time_limit 500 seek.mkv
mkvmerge -q -o seek_nocues.mkv --no-cues seek.mkv

# Two Segments one after the other.
cat mpeg4_mp3.mkv h264_aac.mkv > two_segments.mkv

# Seeking without Cues: 3 s, a video key frame every 12 frames, clusters of
# about half a second, audio laced by mkvmerge (AAC, Vorbis: Xiph or EBML;
# AC-3: fixed size); one file without video; two such Segments one after
# the other.
V3="-f lavfi -i testsrc=size=64x48:rate=25:duration=3"
A3="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3"
ff $V3 $A3 -map 0 -map 1 -c:v libx264 -preset ultrafast -g 12 -keyint_min 12 -sc_threshold 0 \
  -c:a aac nocues_src_a.mkv
ff $V3 $A3 -map 0 -map 1 -c:v libvpx -b:v 100k -g 12 -keyint_min 12 -c:a libvorbis nocues_src_b.webm
ff $V3 $A3 -map 0 -map 1 -c:v mpeg4 -g 12 -c:a ac3 nocues_src_c.mkv
NC="--no-cues --cluster-length 500ms"
mkvmerge -q -o nocues_h264_aac.mkv $NC nocues_src_a.mkv
mkvmerge -q -o nocues_vp8_vorbis.mkv $NC nocues_src_b.webm
mkvmerge -q -o nocues_mpeg4_ac3.mkv $NC nocues_src_c.mkv
mkvmerge -q -o nocues_vorbis.mka $NC -D nocues_src_b.webm
cat nocues_h264_aac.mkv nocues_vp8_vorbis.mkv > nocues_two_segments.mkv
touch "$marker"
