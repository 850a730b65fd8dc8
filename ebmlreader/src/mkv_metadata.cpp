/* Chapters, attachments and tags of the Segment, and the metadata queries
 * built on them. */
#include <string.h>

#include "mkv_internal.h"

// Fills the chapter, attachment and tag arrays of the parser context from byte ranges of the file,
// frees them again, and answers user data, artwork and menu requests from them. The chapter
// edition, attachment and tag readers work on two levels: level 0 appends a record and calls
// itself at level 1, which fills the record appended last. The arrays grow through mkv_grow, so a
// pointer to a record must be taken after the growth, not before. Tag text, artwork and menu
// titles are handed out as pointers into these records and end with the matching drop function.
#define ATTACHMENT_LOAD_MAX 10485759u /* larger attachments are not loaded */

// The array is passed by address because growing can replace the block. Callers raise their count
// only after a zero result, so a failed growth leaves the count as it was.
static int grow(mkv_parser_context *c, void **array, int32_t count, int32_t step, size_t elem) {
    return mkv_grow(&c->stream, array, count, step, elem);
}

/* ---- chapters ---- */

static void read_chapter_atom(mkv_parser_context *c, mkv_chapter_atom *a, uint64_t pos, int64_t n) {
    // Walks the n bytes of children at pos and overwrites the matching field, so of a repeated
    // single value the last one stays. The caller presets the atom; fields without a child keep
    // those presets.
    mkv_child_iter it = {pos, n};
    ebml_info e;
    uint64_t dp;
    while (mkv_next_child(c, &it, &e, &dp)) {
        const mkv_stream *s = &c->stream;
        switch (e.id) {
        case ID_CHAPTER_UID:
            a->uid = ebml_u32(s, &e);
            break;
        case ID_CHAPTER_TIME_START:
        case ID_CHAPTER_TIME_END: {
            uint64_t v = ebml_u64(s, &e);
            // The file gives nanoseconds and the scale is nanoseconds per tick: 90,000,000,000
            // with a scale of 1,000,000 gives 90,000 ticks. The remainder is dropped, and a zero
            // scale gives 0 instead of a division by zero. The scale in force at this moment
            // counts; stored ticks are not converted again here.
            uint32_t ticks = c->timecode_scale ? (uint32_t)(v / c->timecode_scale) : 0;
            if (e.id == ID_CHAPTER_TIME_START)
                a->start = ticks;
            else
                a->end = ticks;
            break;
        }
        case ID_CHAPTER_FLAG_HIDDEN:
            a->flag_hidden = ebml_u32(s, &e);
            break;
        case ID_CHAPTER_FLAG_ENABLED:
            a->flag_enabled = ebml_u32(s, &e);
            break;
        case ID_CHAPTER_SEGMENT_UID:
            a->segment_uid = ebml_u32(s, &e);
            break;
        case ID_CHAPTER_SEGMENT_EDITION_UID:
            a->segment_edition_uid = ebml_u32(s, &e);
            break;
        case ID_CHAPTER_TRACK: {
            mkv_child_iter ti = {dp, mkv_count32(e.size)};
            ebml_info te;
            uint64_t tdp;
            while (mkv_next_child(c, &ti, &te, &tdp)) {
                if (te.id != ID_CHAPTER_TRACK_NUMBER)
                    continue;
                // This break leaves only the inner loop: the track numbers stored so far stay, and
                // the atom's other children are still read.
                if (grow(c, (void **)&a->tracks, a->track_count, 16, sizeof(uint32_t)) != 0)
                    break;
                a->tracks[a->track_count++] = ebml_u32(&c->stream, &te);
            }
            break;
        }
        case ID_CHAPTER_DISPLAY: {
            if (grow(c, (void **)&a->displays, a->display_count, 16, sizeof(mkv_chapter_display)) !=
                0)
                break;
            // Taken after the growth, which can move the array. The clear below gives a display
            // without language or country texts of length 0.
            mkv_chapter_display *d = &a->displays[a->display_count++];
            memset(d, 0, sizeof(*d));
            mkv_child_iter di = {dp, mkv_count32(e.size)};
            ebml_info de;
            uint64_t ddp;
            while (mkv_next_child(c, &di, &de, &ddp)) {
                if (de.id == ID_CHAP_STRING)
                    ebml_text(&c->stream, &de, &d->string);
                else if (de.id == ID_CHAP_LANGUAGE)
                    ebml_text(&c->stream, &de, &d->language);
                else if (de.id == ID_CHAP_COUNTRY)
                    ebml_text(&c->stream, &de, &d->country);
            }
            break;
        }
        default:
            break; /* a nested ChapterAtom is skipped */
        }
    }
}

static void read_chapters_level(mkv_parser_context *c, uint64_t position, int64_t count,
                                int level) {
    mkv_child_iter it = {position, count};
    ebml_info e;
    uint64_t dp;
    while (mkv_next_child(c, &it, &e, &dp)) {
        // Looked up again for each child. At level 0 it is NULL, so edition fields outside an
        // EditionEntry are ignored; at level 1 no edition is appended, so the pointer holds for
        // the whole pass.
        mkv_chapter_edition *ed =
            (c->edition_count && level == 1) ? &c->editions[c->edition_count - 1] : NULL;
        const mkv_stream *s = &c->stream;
        switch (e.id) {
        case ID_EDITION_ENTRY:
            // An EditionEntry inside another one is skipped, which bounds the recursion to two
            // levels whatever the file contains.
            if (level != 0)
                break;
            if (grow(c, (void **)&c->editions, c->edition_count, 16, sizeof(mkv_chapter_edition)) !=
                0)
                return;
            memset(&c->editions[c->edition_count], 0, sizeof(mkv_chapter_edition));
            // The count must go up before the recursive call, because level 1 finds its edition at
            // edition_count - 1. For the first edition the count becomes 1 and the children go to
            // editions[0].
            c->edition_count++;
            read_chapters_level(c, dp, mkv_count32(e.size), 1);
            break;
        case ID_EDITION_UID:
            if (ed)
                ed->uid = ebml_u32(s, &e);
            break;
        case ID_EDITION_FLAG_HIDDEN:
            if (ed)
                ed->flag_hidden = ebml_u32(s, &e);
            break;
        case ID_EDITION_FLAG_DEFAULT:
            if (ed)
                ed->flag_default = ebml_u32(s, &e);
            break;
        case ID_EDITION_FLAG_ORDERED:
            if (ed)
                ed->flag_ordered = ebml_u32(s, &e);
            break;
        case ID_CHAPTER_ATOM: {
            // The NULL test has to come first, since the growth reaches through ed. If the growth
            // fails, only this atom is skipped and the edition is read on.
            if (!ed ||
                grow(c, (void **)&ed->atoms, ed->atom_count, 16, sizeof(mkv_chapter_atom)) != 0)
                break;
            mkv_chapter_atom *a = &ed->atoms[ed->atom_count++];
            memset(a, 0, sizeof(*a));
            // A chapter without the flag counts as enabled in Matroska. The default must be set
            // after the clear and before the children are read, so that a stored 0 can still
            // replace it.
            a->flag_enabled = 1;
            read_chapter_atom(c, a, dp, mkv_count32(e.size));
            break;
        }
        default:
            break;
        }
    }
}

void read_segment_chapters(mkv_parser_context *c, uint64_t position, int64_t count) {
    read_chapters_level(c, position, count, 0);
}

// Frees what the atoms point to before the atom array, which holds the pointers to those blocks.
// The edition's uid and flags stay, as the record itself belongs to the context's array.
int close_segment_chapter_edition(mkv_parser_context *c, mkv_chapter_edition *ed) {
    if (!c || !ed)
        return 0;
    for (int32_t i = 0; i < ed->atom_count; i++) {
        mkv_free(&c->stream, ed->atoms[i].tracks);
        mkv_free(&c->stream, ed->atoms[i].displays);
    }
    mkv_free(&c->stream, ed->atoms);
    ed->atoms = NULL;
    ed->atom_count = 0;
    return 0;
}

void mkv_drop_chapters(mkv_parser_context *c) {
    for (int32_t i = 0; i < c->edition_count; i++)
        close_segment_chapter_edition(c, &c->editions[i]);
    mkv_free(&c->stream, c->editions);
    c->editions = NULL;
    c->edition_count = 0;
    // Menu titles point into the displays just freed, so the menu has to go together with the
    // chapters.
    mkv_free(&c->stream, c->menu.entries);
    memset(&c->menu, 0, sizeof(c->menu));
}

/* ---- attachments ---- */

static void read_attachments_level(mkv_parser_context *c, uint64_t position, int64_t count,
                                   int level) {
    mkv_child_iter it = {position, count};
    ebml_info e;
    uint64_t dp;
    while (mkv_next_child(c, &it, &e, &dp)) {
        // The fields belong to the attachment appended last, and only while reading inside it. At
        // level 0 this is NULL and stray field elements are ignored.
        mkv_attachment *a =
            (level == 1 && c->attachment_count) ? &c->attachments[c->attachment_count - 1] : NULL;
        switch (e.id) {
        case ID_ATTACHED_FILE:
            if (level != 0)
                break;
            if (grow(c, (void **)&c->attachments, c->attachment_count, 16,
                     sizeof(mkv_attachment)) != 0)
                return;
            memset(&c->attachments[c->attachment_count], 0, sizeof(mkv_attachment));
            // Counted before descending, because level 1 fills attachments[attachment_count - 1].
            c->attachment_count++;
            read_attachments_level(c, dp, mkv_count32(e.size), 1);
            break;
        case ID_FILE_DESCRIPTION:
            if (a)
                ebml_text(&c->stream, &e, &a->description);
            break;
        case ID_FILE_NAME:
            if (a)
                ebml_text(&c->stream, &e, &a->name);
            break;
        case ID_FILE_MIME_TYPE:
            if (a)
                ebml_text(&c->stream, &e, &a->mime_type);
            break;
        case ID_FILE_UID:
            if (a)
                a->uid = ebml_u32(&c->stream, &e);
            break;
        case ID_FILE_DATA:
            if (!a)
                break;
            // A second FileData in the same entry replaces the first, so the block already held is
            // released here; otherwise its pointer would be lost.
            mkv_free(&c->stream, a->data);
            a->data = NULL;
            // The field has 32 bits, so larger sizes saturate: 0x100000000 is stored as 0xFFFFFFFF
            // rather than wrapping to 0.
            a->data_size = e.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)e.size;
            a->data_position = dp;
            // Sizes from 1 to 10485759 are loaded. A larger file keeps its size and position with
            // data NULL, so a size above 0 does not prove that the bytes are in memory.
            if (e.size >= 1 && e.size <= ATTACHMENT_LOAD_MAX)
                a->data = mkv_read_block_at(c, dp, e.size);
            break;
        default:
            break;
        }
    }
}

void read_segment_attachments(mkv_parser_context *c, uint64_t position, int64_t count) {
    read_attachments_level(c, position, count, 0);
}

// Releases only the loaded bytes. The texts, size and position are part of the record and remain
// until the array itself is freed.
int close_segment_attachment(mkv_parser_context *c, mkv_attachment *a) {
    if (c && a) {
        mkv_free(&c->stream, a->data);
        a->data = NULL;
    }
    return 0;
}

void mkv_drop_attachments(mkv_parser_context *c) {
    for (int32_t i = 0; i < c->attachment_count; i++)
        close_segment_attachment(c, &c->attachments[i]);
    mkv_free(&c->stream, c->attachments);
    c->attachments = NULL;
    c->attachment_count = 0;
}

/* ---- tags ---- */

static int append_uid(mkv_parser_context *c, mkv_uid_list *l, uint32_t v) {
    if (grow(c, (void **)&l->values, l->count, 32, sizeof(uint32_t)) != 0)
        return -1;
    l->values[l->count++] = v;
    return 0;
}

// Expects a record that the caller has preset with defaults, which the children then overwrite.
// Each TagName appends a name, but matroska_find_simple_tag compares only the first.
static void read_simple_tag(mkv_parser_context *c, mkv_simple_tag *st, uint64_t pos, int64_t n) {
    mkv_child_iter it = {pos, n};
    ebml_info e;
    uint64_t dp;
    while (mkv_next_child(c, &it, &e, &dp)) {
        const mkv_stream *s = &c->stream;
        switch (e.id) {
        case ID_TAG_NAME: {
            // Without room for the name the rest of this tag is not read, so fields that would
            // follow keep their presets.
            if (grow(c, (void **)&st->names, st->name_count, 16, sizeof(mkv_tag_name)) != 0)
                return;
            mkv_tag_name *tn = &st->names[st->name_count++];
            memset(tn, 0, sizeof(*tn));
            ebml_text(s, &e, &tn->name);
            break;
        }
        case ID_TAG_LANGUAGE:
            ebml_text(s, &e, &st->language);
            break;
        case ID_TAG_DEFAULT:
            st->tag_default = ebml_u32(s, &e);
            break;
        case ID_TAG_DEFAULT_BOGUS:
            st->default_bogus = ebml_u32(s, &e);
            break;
        case ID_TAG_STRING:
            ebml_text(s, &e, &st->string);
            break;
        case ID_TAG_BINARY:
            // Only the size and file position are noted. The bytes are not read here, and the
            // binary pointer stays NULL from the caller's clear.
            st->binary_size = e.size;
            st->binary_position = dp;
            break;
        default:
            break; /* nested SimpleTag skipped */
        }
    }
}

// At level 0 the result is -1 when bytes remain but no child can be read, or when there is no room
// for a tag; tags stored before that stay. At level 1 an unreadable child costs only the rest of
// that tag, since the caller ignores the result and goes on with the next one.
static int read_tags_level(mkv_parser_context *c, uint64_t position, int64_t count, int level) {
    mkv_child_iter it = {position, count};
    ebml_info e;
    uint64_t dp;
    // Testing the bytes left tells a normal end from a failed read: with nothing left the loop
    // ends and 0 is returned, while a failure earlier than that reaches the return inside.
    while (it.left > 0) {
        if (!mkv_next_child(c, &it, &e, &dp))
            return level == 0 ? -1 : 0;
        mkv_tag *tag = (level == 1 && c->tag_count) ? &c->tags[c->tag_count - 1] : NULL;
        switch (e.id) {
        case ID_TAG:
            if (level != 0)
                break;
            if (grow(c, (void **)&c->tags, c->tag_count, 16, sizeof(mkv_tag)) != 0)
                return -1;
            memset(&c->tags[c->tag_count], 0, sizeof(mkv_tag));
            // Matroska's default for a tag that names no target type value. It decides searches:
            // such a tag passes a minimum level of 50.
            c->tags[c->tag_count].target_type_value = 50;
            c->tag_count++;
            read_tags_level(c, dp, mkv_count32(e.size), 1);
            break;
        case ID_TARGETS: {
            // An empty Targets element changes nothing: the value stays 50 and the UID lists stay
            // empty, so the tag fits every track.
            if (!tag || e.size < 1)
                break;
            mkv_child_iter ti = {dp, mkv_count32(e.size)};
            ebml_info te;
            uint64_t tdp;
            while (mkv_next_child(c, &ti, &te, &tdp)) {
                uint32_t v = ebml_u32(&c->stream, &te);
                int r = 0;
                switch (te.id) {
                case ID_TARGET_TYPE_VALUE:
                    tag->target_type_value = v;
                    break;
                case ID_TARGET_TYPE:
                    ebml_text(&c->stream, &te, &tag->target_type);
                    break;
                case ID_TAG_TRACK_UID:
                    r = append_uid(c, &tag->track_uids, v);
                    break;
                case ID_TAG_EDITION_UID:
                    r = append_uid(c, &tag->edition_uids, v);
                    break;
                case ID_TAG_CHAPTER_UID:
                    r = append_uid(c, &tag->chapter_uids, v);
                    break;
                case ID_TAG_ATTACHMENT_UID:
                    r = append_uid(c, &tag->attachment_uids, v);
                    break;
                default:
                    break;
                }
                // This test stands outside the inner switch, so its break ends the loop over the
                // targets. UIDs already stored remain.
                if (r != 0)
                    break;
            }
            break;
        }
        case ID_SIMPLE_TAG: {
            if (!tag ||
                grow(c, (void **)&tag->simple, tag->simple_count, 16, sizeof(mkv_simple_tag)) != 0)
                break;
            mkv_simple_tag *st = &tag->simple[tag->simple_count++];
            memset(st, 0, sizeof(*st));
            // Defaults for children the file leaves out. The length counts the three letters,
            // while the copy takes four bytes to bring the NUL along.
            st->language.length = 3;
            memcpy(st->language.text, "und", 4);
            st->tag_default = 1;
            read_simple_tag(c, st, dp, mkv_count32(e.size));
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

int read_segment_tags(mkv_parser_context *c, uint64_t position, int64_t count) {
    return read_tags_level(c, position, count, 0);
}

int close_segment_tag_targets(mkv_parser_context *c, mkv_tag *t) {
    if (!c || !t)
        return 0;
    // Each list owns its block of values. The target type value and text are part of the tag
    // record and are left alone.
    mkv_uid_list *lists[4] = {&t->track_uids, &t->edition_uids, &t->chapter_uids,
                              &t->attachment_uids};
    for (mkv_uid_list *l : lists) {
        mkv_free(&c->stream, l->values);
        l->values = NULL;
        l->count = 0;
    }
    return 0;
}

int close_segment_simple_tag(mkv_parser_context *c, mkv_simple_tag *st) {
    if (!c || !st)
        return 0;
    mkv_free(&c->stream, st->names);
    st->names = NULL;
    st->name_count = 0;
    mkv_free(&c->stream, st->binary);
    st->binary = NULL;
    return 0;
}

int close_segment_tags_entry(mkv_parser_context *c, mkv_tag *t) {
    if (!c || !t)
        return 0;
    // Blocks the tag points to go before the array that holds their pointers: first the UID lists,
    // then the contents of each simple tag, then the simple array.
    close_segment_tag_targets(c, t);
    for (int32_t i = 0; i < t->simple_count; i++)
        close_segment_simple_tag(c, &t->simple[i]);
    mkv_free(&c->stream, t->simple);
    t->simple = NULL;
    t->simple_count = 0;
    return 0;
}

void mkv_drop_tags(mkv_parser_context *c) {
    for (int32_t i = 0; i < c->tag_count; i++)
        close_segment_tags_entry(c, &c->tags[i]);
    mkv_free(&c->stream, c->tags);
    c->tags = NULL;
    c->tag_count = 0;
}

/* ---- queries ---- */

static int is_prefix(const char *name, const char *word) {
    // True when name is the beginning of word, not the reverse: "ART" passes for "ARTIST",
    // "ARTIST_SORT" does not.
    return strncmp(word, name, strlen(name)) == 0;
}

// Returns 0 for the first match in stored order and -1 otherwise. The outputs are written only on
// a match, so a caller can preset a fallback, and the text is borrowed from the tag record.
int matroska_find_simple_tag(mkv_parser_context *c, int32_t ordinal, uint32_t min_level,
                             const char *name, int32_t *length, const char **text) {
    if (!c || !name || !length || !text || !c->seen_tags || c->tag_count == 0)
        return -1;
    uint32_t uid = 0;
    if (ordinal != 0) {
        mkv_track_entry *t = matroska_find_track_by_ordinal(c, ordinal);
        if (!t)
            return -1;
        uid = t->uid;
    }
    size_t nl = strlen(name);
    for (int32_t i = 0; i < c->tag_count; i++) {
        const mkv_tag *tag = &c->tags[i];
        if (tag->simple_count == 0)
            continue;
        // Only the first track UID of a tag is considered. A tag without one, or with 0, fits
        // every track, and ordinal 0 accepts the tags of all tracks.
        uint32_t first = tag->track_uids.count ? tag->track_uids.values[0] : 0;
        if (!(ordinal == 0 || first == 0 || first == uid))
            continue;
        uint32_t ttv = tag->target_type_value;
        if (ttv < min_level)
            continue;
        // Without a minimum level, these names are refused at the higher levels: TITLE is taken at
        // 50 but not at 70, ARTIST at 30 but not at 50. A minimum above 0 turns the cutoffs off,
        // which is how id 33 finds the PART_NUMBER at 50 that id 23 passes over.
        if (min_level == 0) {
            if (is_prefix(name, "TITLE") && ttv >= 70)
                continue;
            if (is_prefix(name, "ARTIST") && ttv >= 50)
                continue;
            if (is_prefix(name, "TOTAL_PARTS") && ttv >= 60)
                continue;
            if (is_prefix(name, "PART_NUMBER") && ttv >= 50)
                continue;
        }
        for (int32_t j = 0; j < tag->simple_count; j++) {
            const mkv_simple_tag *st = &tag->simple[j];
            if (st->name_count == 0 || st->names[0].name.length == 0)
                continue;
            // Only the length of the wanted name is compared, so the stored name may go on: "DATE"
            // also accepts "DATE_RELEASED".
            if (strncmp(st->names[0].name.text, name, nl) == 0) {
                *length = st->string.length;
                *text = st->string.text;
                return 0;
            }
        }
    }
    return -1;
}

// Leaves the outputs untouched when nothing is found, so in a series of calls the last hit
// remains.
static void lookup(mkv_parser_context *c, uint32_t level, const char *name, const char **text,
                   int32_t *length) {
    int32_t l;
    const char *t;
    if (matroska_find_simple_tag(c, 0, level, name, &l, &t) == 0) {
        *text = t;
        *length = l;
    }
}

// Returns 0 also for an unknown id or a missing tag; the text is then NULL with length 0, so
// callers must test the text and not just the result.
int matroska_get_userdata(mkv_parser_context *c, uint32_t id, const char **text, int32_t *length) {
    if (!c || !text || !length)
        return -1;
    *text = NULL;
    *length = 0;
    struct row {
        uint32_t id;
        uint32_t level;
        const char *names[8];
    };
    static const row rows[] = {
        {2, 0, {"GENRE"}},
        {3, 0, {"ARTIST"}},
        {4, 0, {"PRODUCTION_COPYRIGHT", "COPYRIGHT"}},
        {5, 0, {"COMMENTS", "COMMENT"}},
        {6,
         0,
         {"DATE", "DATE_PURCHASED", "DATE_WRITTEN", "DATE_DIGITIZED", "DATE_TAGGED", "DATE_ENCODED",
          "DATE_RECORDED", "DATE_RELEASED"}},
        {7, 0, {"RATING"}},
        {8, 50, {"TITLE", "ALBUM"}},
        {12, 0, {"COMPOSER"}},
        {13, 0, {"DIRECTOR"}},
        {15, 0, {"ENCODED_BY"}},
        {16, 0, {"PRODUCER"}},
        {17, 0, {"ACCOMPANIMENT", "LEAD_PERFORMER"}},
        {20, 0, {"WRITTEN_BY"}},
        {22, 0, {"DESCRIPTION"}},
        {23, 0, {"PART_NUMBER"}},
        {24, 0, {"TOTAL_PARTS"}},
        {33, 50, {"PART_NUMBER"}},
        {34, 0, {"AUTHOR"}},
        {39, 0, {"KEYWORDS"}},
        {40, 50, {"ARTIST"}},
    };
    if (id == 0) {
        lookup(c, 0, "TITLE", text, length);
        // The Segment's own title wins; the TITLE tag found above serves only when that title is
        // empty.
        if (c->title.length != 0) {
            *text = c->title.text;
            *length = c->title.length;
        }
        return 0;
    }
    if (id == 21) {
        *text = c->writing_app.text;
        *length = c->writing_app.length;
        return 0;
    }
    for (const row &r : rows) {
        if (r.id != id)
            continue;
        for (int i = 0; i < 8 && r.names[i]; i++)
            lookup(c, (id == 8 && i == 1) ? 0 : r.level, r.names[i], text, length);
        break;
    }
    return 0;
}

// Looks at the first attachment only. An unrecognised or empty MIME type leaves the type at 5, the
// same value as JPEG, so the type alone does not prove the format.
int matroska_get_artwork(mkv_parser_context *c, uint32_t *type, const uint8_t **data,
                         uint32_t *size) {
    if (!c || !type || !data || !size)
        return -1;
    *type = 5;
    *data = NULL;
    *size = 0;
    if (c->attachment_count < 1)
        return 0;
    const mkv_attachment *a = &c->attachments[0];
    static const struct {
        const char *mime;
        uint32_t type;
    } kinds[] = {{"image/jpeg", 5}, {"image/png", 6}, {"image/bmp", 7}, {"image/gif", 8}};
    int32_t l = a->mime_type.length;
    if (l != 0) {
        // As many characters are compared as the MIME text has, so a shortened "image/" takes the
        // first row. The extra 1 admits length 11 for "image/jpeg", which matches if the eleventh
        // byte is the NUL.
        for (const auto &k : kinds) {
            /* compared over the MIME text's length, bounded by the name */
            if ((size_t)l <= strlen(k.mime) + 1 &&
                strncmp(a->mime_type.text, k.mime, (size_t)l) == 0) {
                *type = k.type;
                break;
            }
        }
    }
    // The signed cast leaves out 0 and sizes from 0x80000000 up. For an attachment above the load
    // limit the size is reported with a NULL data pointer, so callers must check both.
    if ((int32_t)a->data_size > 0) {
        *size = a->data_size;
        *data = a->data;
    }
    return 0;
}

int matroska_get_chapter_menu(mkv_parser_context *c, mkv_chapter_menu **menu, int32_t *size) {
    if (!c || !menu || !size)
        return -1;
    *menu = NULL;
    *size = 0;
    if (!c->seen_chapters || c->edition_count == 0)
        return 0;
    const mkv_chapter_edition *ed = &c->editions[0];
    // The entries of an earlier call are freed here, so a menu obtained before must not be used
    // after a new request. The menu record itself lives in the context and is reused.
    mkv_free(&c->stream, c->menu.entries);
    c->menu.entries = NULL;
    c->menu.edition_uid = ed->uid;
    c->menu.edition_default = ed->flag_default;
    c->menu.count = 0;
    if (ed->atom_count > 0) {
        c->menu.entries = (mkv_chapter_menu_entry *)mkv_alloc(
            &c->stream, (uint64_t)ed->atom_count * sizeof(mkv_chapter_menu_entry));
        /* Without the entry array the menu reports no entries. */
        if (c->menu.entries) {
            memset(c->menu.entries, 0, (size_t)ed->atom_count * sizeof(mkv_chapter_menu_entry));
            // Set only once the array exists, so the count never promises entries that could not
            // be allocated.
            c->menu.count = (uint32_t)ed->atom_count;
            for (int32_t i = 0; i < ed->atom_count; i++) {
                const mkv_chapter_atom *a = &ed->atoms[i];
                mkv_chapter_menu_entry *m = &c->menu.entries[i];
                m->uid = a->uid;
                m->start = a->start;
                m->end = a->end;
                // The title is borrowed from the first display, whatever its language. An atom
                // without displays keeps a NULL title of length 0 from the clear above.
                if (a->display_count > 0) {
                    m->title_length = a->displays[0].string.length;
                    m->title = a->displays[0].string.text;
                }
            }
        }
    }
    *menu = &c->menu;
    *size = 24;
    return 0;
}
