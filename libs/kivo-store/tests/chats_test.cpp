#include "kivo/store/chats.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace kivo::store;
using kivo::store::testing::fresh_db;

TEST(ChatsStore, NewChatSourcesAndNormalisation) {
  auto db = fresh_db();
  auto empty = insert_chat(db, {}).value();
  auto e = get_chat_summary(db, empty).value().value();
  EXPECT_EQ(e.title, "");
  EXPECT_EQ(e.scope, ChatScope::all);
  EXPECT_EQ(e.message_count, 0);
  EXPECT_EQ(e.source_count, 0);

  auto refs = normalize_chat_sources({{"meeting", 7}, {"note", 3}, {"meeting", 7}, {"Meeting", 4}, {"notes", 2}});
  ASSERT_EQ(refs, (std::vector<ChatSourceRef>{{7, ChatSourceKind::meeting}, {3, ChatSourceKind::note}}));
  auto id = insert_chat(db, refs).value();
  EXPECT_EQ(list_chat_sources(db, id).value(), refs);
  EXPECT_EQ(db.query_int("SELECT position FROM chat_sources WHERE chat_id = ?1 AND kind = 'note'", {id}).value(), 1);

  // A hand-written kind is skipped by the list and still counted.
  ASSERT_TRUE(
      db.execute("INSERT INTO chat_sources (chat_id, kind, ref_id, position) VALUES (?1, 'video', 1, 5)", {id}));
  EXPECT_EQ(list_chat_sources(db, id).value().size(), 2u);
  EXPECT_EQ(get_chat_summary(db, id).value()->source_count, 3);
  EXPECT_FALSE(get_chat_summary(db, 4242).value());
}

TEST(ChatsStore, ReplacingSourcesIsAllOrNothing) {
  auto db = fresh_db();
  auto id = insert_chat(db, {{1, ChatSourceKind::dictation}, {2, ChatSourceKind::note}}).value();
  ASSERT_TRUE(replace_chat_sources(db, id, {{9, ChatSourceKind::meeting}}));
  EXPECT_EQ(list_chat_sources(db, id).value(), (std::vector<ChatSourceRef>{{9, ChatSourceKind::meeting}}));

  // An insert that fails part way leaves the old list whole.
  ASSERT_TRUE(db.execute_batch(
      "CREATE TRIGGER refuse_note BEFORE INSERT ON chat_sources WHEN new.kind = 'note' BEGIN SELECT RAISE(ABORT, "
      "'no notes'); END"));
  EXPECT_FALSE(replace_chat_sources(db, id, {{5, ChatSourceKind::dictation}, {6, ChatSourceKind::note}}));
  EXPECT_EQ(list_chat_sources(db, id).value(), (std::vector<ChatSourceRef>{{9, ChatSourceKind::meeting}}));
  EXPECT_FALSE(db.in_transaction());
  // A chat that does not exist: an empty list deletes nothing, a source fails on the foreign key.
  EXPECT_TRUE(replace_chat_sources(db, 777, {}));
  EXPECT_FALSE(replace_chat_sources(db, 777, {{1, ChatSourceKind::dictation}}));
}

TEST(ChatsStore, MessagesOrderTitlesScopesAndDeletion) {
  auto db = fresh_db();
  auto older = insert_chat(db, {}).value();
  auto newer = insert_chat(db, {{3, ChatSourceKind::note}}).value();
  // Same updated_at: highest id first.
  ASSERT_TRUE(db.execute("UPDATE chats SET updated_at = '2024-01-01 00:00:00'"));
  auto list = list_chat_summaries(db, 200).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, newer);
  EXPECT_EQ(list_chat_summaries(db, 0).value().size(), 1u);

  auto msg = insert_chat_message(db, older, "user", "what happened?", "done", "", std::nullopt).value();
  EXPECT_EQ(msg.chat_id, older);
  EXPECT_FALSE(msg.read_json);
  auto answer = insert_chat_message(db, older, "assistant", "nothing", "done", "fixture", std::string("[]")).value();
  EXPECT_EQ(answer.read_json, "[]");
  EXPECT_EQ(list_chat_summaries(db, 10).value()[0].id, older);  // a message moves it to the top
  ASSERT_TRUE(update_chat_title(db, newer, "  Pricing \t"));
  EXPECT_EQ(list_chat_summaries(db, 10).value()[0].id, older);  // renaming does not
  EXPECT_EQ(get_chat_summary(db, newer).value()->title, "Pricing");
  EXPECT_FALSE(update_chat_title(db, 999, "x").value());
  EXPECT_FALSE(insert_chat_message(db, 999, "user", "x", "done", "", std::nullopt));

  EXPECT_EQ(list_chat_messages(db, older).value().size(), 2u);
  EXPECT_TRUE(remove_chat_message(db, answer.id).value());
  EXPECT_FALSE(remove_chat_message(db, answer.id).value());

  ASSERT_TRUE(update_chat_scope(db, newer, ChatScope::notes).value());
  EXPECT_EQ(get_chat_summary(db, newer).value()->scope, ChatScope::notes);
  ASSERT_TRUE(db.execute("UPDATE chats SET scope = 'Notes' WHERE id = ?1", {newer}));
  EXPECT_EQ(get_chat_summary(db, newer).value()->scope, ChatScope::all);
  EXPECT_EQ(parse_chat_scope("dictations"), ChatScope::dictations);
  EXPECT_EQ(parse_chat_scope(""), ChatScope::all);

  EXPECT_TRUE(remove_chat(db, newer).value());
  EXPECT_FALSE(remove_chat(db, newer).value());
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM chat_sources").value(), 0);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(insert_chat(db, {}));
  EXPECT_EQ(delete_all_chat_rows(db).value(), 5);
  EXPECT_EQ(count_chats(db).value(), 0);
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM chat_messages").value(), 0);
}
