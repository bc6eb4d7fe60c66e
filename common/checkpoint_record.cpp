/*
 * Copies trailer fields between a record's words and the decoded struct by walking trailer_layout
 * in both directions, so a field added to that table is read and written alike.
 */
#include "common/checkpoint_record.h"

checkpoint_trailer read_trailer(const uint32_t* record, int p)
{
    const int32_t* words = checkpoint_trailer_of(record, p);
    checkpoint_trailer trailer = {};
    for (const trailer_place& place : trailer_layout) trailer.*place.field = words[place.word];
    return trailer;
}

void write_trailer(uint32_t* record, int p, const checkpoint_trailer& trailer)
{
    int32_t* words = checkpoint_trailer_of(record, p);
    for (const trailer_place& place : trailer_layout) words[place.word] = trailer.*place.field;
}
