#include "editor/StoryPlaces.h"

#include <algorithm>

#include "data/Query.h"

namespace {

// The published stories of the type other than the one being saved.
constexpr const char* kOthers =
    "where type_id=:type and active=1 and trashed_at is null and story_id<>:id";

}  // namespace

void makeRoom(data::Connection& db, long long storyId, long long type, int place) {
  if (place < 1) return;
  // Lock the type's published stories first, so that two saves into one type take turns.
  data::Query others(db, "placesQuery",
                     {"select storyindex from story", kOthers, "order by storyindex for update;"},
                     {"storyindex"});
  others.setInteger("type", type);
  others.setInteger("id", storyId);
  others.open();
  others.close();

  data::Query own(db, "ownPlaceQuery",
                  {"select storyindex from story where story_id=:id and type_id=:type and active=1",
                   "and trashed_at is null and storyindex is not null;"},
                  {"storyindex"});
  own.setInteger("id", storyId);
  own.setInteger("type", type);
  own.open();
  const long long from = own.hasRow() ? own.fieldByName("storyindex").asInteger() : 0;
  own.close();
  if (from > 0 && from < place) {
    // Moving down its own list: the stories it passes close up behind it.
    data::Query up(db, "placesUpQuery",
                   {"update story set storyindex=storyindex-1", kOthers,
                    "and storyindex>:from and storyindex<=:place;"});
    up.setInteger("type", type);
    up.setInteger("id", storyId);
    up.setInteger("from", from);
    up.setInteger("place", place);
    up.execSQL();
  }

  others.open();
  std::vector<long long> taken;
  for (others.first(); !others.eof(); others.next())
    if (!others.fieldByName("storyindex").isNull()) taken.push_back(others.fieldByName("storyindex").asInteger());
  others.close();
  // The first free place from `place` on: the stories from `place` up to it move down one.
  long long freePlace = place;
  for (long long p : taken)
    if (p == freePlace) ++freePlace;
  if (freePlace == place) return;
  data::Query down(db, "placesDownQuery",
                   {"update story set storyindex=storyindex+1", kOthers,
                    "and storyindex>=:place and storyindex<:free;"});
  down.setInteger("type", type);
  down.setInteger("id", storyId);
  down.setInteger("place", place);
  down.setInteger("free", freePlace);
  down.execSQL();
}

std::vector<std::string> placesToOffer(data::Connection& db, int ownPlace) {
  data::Query most(db, "mostPlacesQuery",
                   {"select coalesce(max(n), 0) as most from (select count(*) as n from story",
                    "where active=1 and trashed_at is null group by type_id) t;"},
                   {"most"});
  most.open();
  const long long count = most.fieldByName("most").asInteger() + 1;
  most.close();
  // A place far down from bad data is not offered rather than making a list of thousands.
  const long long last = std::max<long long>({5, count, std::min(ownPlace, 999)});
  std::vector<std::string> places;
  for (long long p = 1; p <= last; ++p) places.push_back(std::to_string(p));
  return places;
}

StoryTypes loadStoryTypes(data::Connection& db) {
  data::Query q(db, "storyTypesQuery", {"select type_id, name from storytypes order by type_id;"},
                {"type_id", "name"});
  q.open();
  StoryTypes types;
  for (q.first(); !q.eof(); q.next()) {
    types.ids.push_back(q.fieldByName("type_id").asInteger());
    types.names.push_back(q.fieldByName("name").asString());
  }
  q.close();
  return types;
}
