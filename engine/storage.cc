// The storage object: opening, restructuring, committing, rolling back and
// streaming a database through its root sequence and persistence manager.

#include "engine/storage.h"

#include <cstring>

#include "engine/field.h"
#include "engine/handler.h"
#include "engine/persist.h"
#include "engine/strategy.h"

// Each constructor obtains a root sequence and hands it to the c4_View base, so the storage is
// itself a view whose _seq is the root. Layout changes and stream loads work on that sequence,
// while commits, rollbacks and the aside log go to the persistence object reached through it.
// ViewByDescription rewrites the layout text of the whole root and passes it to SetLayout, which
// does the restructuring. Rollback and SetAside end by comparing _seq with the persistence
// object's current root.
c4_HandlerSeq* c4_Storage::Initialize(c4_Strategy& strategy, bool owned, int mode) {
  c4_Persistence* persist = new c4_Persistence(strategy, owned, mode);
  // The sequence and its persistence object refer to each other, so the root is built on persist
  // first and registered with it afterwards.
  c4_HandlerSeq* root = new c4_HandlerSeq(persist);
  root->MakeRoot();
  persist->SetRoot(root);
  return root;
}

c4_HandlerSeq* c4_Storage::OpenFile(const char* fileName, int mode) {
  c4_FileStrategy* strategy = new c4_FileStrategy;
  strategy->OpenFile(fileName, mode);
  c4_HandlerSeq* root = Initialize(*strategy, true, mode);
  // OpenFile on the strategy returns false for a newly created file as well as for a failure, so
  // IsBacked decides whether there is a file to load.
  if (strategy->IsBacked()) root->Persist()->LoadRoot();
  return root;
}

c4_Sequence* c4_Storage::RootOf(const c4_View& view) {
  c4_Persistence* persist = view.Persist();
  if (persist == nullptr || persist->Root() == nullptr)
    return Initialize(*new c4_Strategy, true, 0);
  // A storage always stands on a root: a view inside a storage gives that
  // storage's root.
  return persist->Root();
}

c4_Storage::c4_Storage() : c4_View(Initialize(*new c4_Strategy, true, 0)) {}

c4_Storage::c4_Storage(const char* fileName, int mode) : c4_View(OpenFile(fileName, mode)) {}

c4_Storage::c4_Storage(c4_Strategy& strategy, bool owned, int mode)
    : c4_View(Initialize(strategy, owned, mode)) {
  Persist()->LoadRoot();
}

c4_Storage::c4_Storage(const c4_View& root) : c4_View(RootOf(root)) {}

c4_Storage::c4_Storage(const c4_Storage& storage) : c4_View(storage) {}

c4_Storage::~c4_Storage() {}

c4_Storage& c4_Storage::operator=(const c4_Storage& storage) {
  c4_View::operator=(storage);
  return *this;
}

// The cast is unchecked: _seq must be a handler sequence, as the roots made by Initialize are.
c4_HandlerSeq& c4_Storage::Root() const { return *(c4_HandlerSeq*)_seq; }

void c4_Storage::RepointAtRoot(c4_Persistence* persist) {
  if (persist != nullptr && persist->Root() != nullptr && persist->Root() != _seq)
    c4_View::operator=(c4_View(persist->Root()));
}

c4_Strategy& c4_Storage::Strategy() const { return Persist()->Strategy(); }

c4_ViewRef c4_Storage::View(const char* name) {
  const int column = AddColumn(c4_ViewProp(name));
  // The reference keeps a pointer to its property: the column's own
  // property lives as long as the column.
  return c4_ViewRef(c4_Reference(GetAt(0), _seq->NthHandler(column).Property()));
}

const char* c4_Storage::Description(const char* name) {
  if (name == nullptr || *name == 0) return Root().Description();
  const c4_View view = View(name);
  return view.Description();
}

void c4_Storage::SetLayout(const char* description) {
  if (description == nullptr) description = "";
  // The text Description() handed out for the root is the current layout.
  const c4_Bytes* scratch = &_seq->ScratchBuffer();
  // Addresses are compared, not text: an equal description stored elsewhere still goes through the
  // reshape.
  if (scratch->Size() > 0 && description == (const char*)scratch->Contents()) return;
  c4_Field* field = c4_Field::FromDescription(description);
  Root().Reshape(*field, false);
}

c4_View c4_Storage::ViewByDescription(const char* description) {
  if (description == nullptr) description = "";
  const char* bracket = strchr(description, '[');
  // For "people[name:S]" the name is "people", and its current description is wrapped in brackets
  // again and compared with "[name:S]". A match that ignores case returns the view without
  // restructuring.
  if (bracket != nullptr) {
    const c4_String name(description, (int)(bracket - description));
    const char* current = Description(name);
    if (current != nullptr) {
      const c4_String text = c4_String("[") + current + "]";
      if (text.CompareCaseless(bracket) == 0) return View(name);
    }
  }

  const char* cursor = description;
  c4_Field field(cursor);
  c4_String newEntry = c4_String(",") + field.Text();
  // Decided before the loop, which may clear newEntry.
  const bool keep = newEntry.IndexOf('[') >= 0;

  c4_String layout;
  c4_HandlerSeq& root = Root();
  // With root "a[x:I],b[y:S]", the request "b[z:S]" gives ",a[x:I],b[z:S]": the new text takes the
  // old entry's place. The bare name "a" gives ",b[y:S]".
  for (int i = 0; i < root.NumFields(); ++i) {
    c4_Field& old = root.FieldAt(i);
    if (old.Name().CompareCaseless(field.Name()) == 0) {
      if (field.IsRepeating()) layout += newEntry;
      // Once the name has been met, the append after the loop must not add the entry a second
      // time.
      newEntry = "";
    } else {
      layout += c4_String(",") + old.Text();
    }
  }
  if (keep) layout += newEntry;

  const char* text = layout;
  // Each piece starts with a comma, so the first one is skipped; an empty layout has none.
  SetLayout(*text == ',' ? text + 1 : text);
  if (!keep) return c4_View();
  return View(field.Name());
}

bool c4_Storage::Commit(bool full) {
  if (!Strategy().IsBacked()) return false;
  return Persist()->Commit(full);
}

bool c4_Storage::Rollback(bool full) {
  c4_Persistence* persist = Persist();
  const bool ok = Strategy().IsBacked() && persist->Rollback(full);
  // Runs after a failed rollback too, and does nothing if the root is still the same.
  RepointAtRoot(persist);
  return ok;
}

bool c4_Storage::AutoCommit(bool flag) { return Persist()->AutoCommit(flag); }

bool c4_Storage::SetAside(c4_Storage& aside) {
  c4_Persistence* persist = Persist();
  const bool ok = persist->SetAside(aside);
  RepointAtRoot(persist);
  return ok;
}

c4_Storage* c4_Storage::AsideStorage() const { return Persist()->AsideStorage(); }

bool c4_Storage::LoadFromStream(c4_Stream* stream) {
  c4_HandlerSeq* loaded = c4_Persistence::LoadFromStream(stream);
  if (loaded == nullptr) return false;
  // Keeps the loaded root alive until the function returns.
  const c4_View held(loaded);
  // Emptied before the layout changes, since a reshape keeps the data of entries that stay.
  SetSize(0);
  const char* description = loaded->Description();
  // Copied first: the loaded root's scratch buffer is reused while reading.
  const c4_String layout(description != nullptr ? description : "");
  SetLayout(layout);
  InsertAt(0, held);
  return true;
}

bool c4_Storage::SaveToStream(c4_Stream* stream) {
  // Unlike Commit, this does not ask whether the strategy is backed, because the output goes to
  // the stream.
  return c4_Persistence::SaveToStream(stream, Root());
}

int c4_Storage::FreeSpace(int32_t* bytes) { return Persist()->FreeSpace(bytes); }

bool c4_Storage::IsDamaged() const { return Persist()->IsDamaged(); }
