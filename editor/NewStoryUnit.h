#pragma once
// The story editor: creates a new story or changes an existing one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/Query.h"
#include "editor/StoryMarks.h"
#include "web/Form.h"

// A stored image address without its leading folder segment ("/images/a.jpg" → "a.jpg").
std::string getFileName(const std::string& f);

class TNewStoryForm : public web::TWebForm {
public:
  TNewStoryForm();

  web::TWebPanel* Panel1;
  web::TWebSpeedButton* sbGo;
  web::TWebSpeedButton* SpeedButton2;
  web::TWebPanel* Panel2;
  web::TWebLabel* Label1;
  web::TWebEdit* edTitle;
  web::TWebLabel* Label2;
  web::TWebMemo* meShort;
  web::TWebLabel* Label3;
  web::TWebPausingMemo* meText;  // tells the preview when typing pauses
  web::TWebLabel* Label4;
  web::TWebEdit* edTags;
  web::TWebCheckBox* sbActive;
  // The story's state, a publish time for a story to wait for (editors), and Preview.
  web::TWebLabel* lblState;
  web::TWebLabel* lblPublishAt;
  web::TWebEdit* edPublishAt;
  web::TWebSpeedButton* btnPreview;
  web::TWebLabel* lblIndex;
  web::TWebComboBox* cbIndex;
  web::TWebLabel* Label6;
  web::TWebComboBox* ComboBox1;
  // The story's section: one of the front page's menu entries.
  web::TWebLabel* lblSection;
  web::TWebComboBox* cbSection;
  // The story type (Featured, Opinion, ...) and a word on what taking a place does.
  web::TWebLabel* lblType;
  web::TWebComboBox* cbType;
  web::TWebLabel* lblPlaceHint;
  // Opens the story's earlier versions.
  web::TWebSpeedButton* btnRevisions;
  web::TWebSpeedButton* SpeedButton3;
  web::TWebSpeedButton* SpeedButton5;
  web::TWebLabel* lblFront;
  web::TWebImage* imgFront;
  // The story's own picture, from the picture library (editor/StoryPictures.cpp).
  web::TWebSpeedButton* btnLibrary;
  web::TWebLabel* lblStoryPicture;
  long long pictureID = 0;  // its library entry; 0: none
  // The mark buttons, the preview and the text's format.
  std::unique_ptr<StoryMarks> marks;
  data::Query newStoryQuery;
  data::Query getStoryQuery;
  data::Query saveStoryQuery;
  data::Query authorQuery;
  data::Query sectionsQuery;
  data::Query getSectionQuery;
  data::Query setSectionQuery;

  std::string frontURL;
  std::string thumbURL;
  std::string storyURL;
  std::string origURL;
  int storyID = 0;
  long long openedVersion = 0;          // the story's version when it was opened
  std::int64_t authorID = 0;            // author of the story being edited, as stored
  std::vector<std::int64_t> authorIDs;  // the author of each item of ComboBox1
  std::vector<long long> typeIDs;         // the story type of each item of cbType
  std::vector<std::int64_t> sectionIDs;  // the menu entry of each item of cbSection
  int firstSection = -1;                 // the item a new story starts with: the first that is not Home

  // Opens the window for a new story, or for changing story `id`. The opener learns through
  // `finished` how the window closed (mrOk: the story was saved).
  using Finished = std::function<void(web::TWebForm* sender, int modalResult)>;
  void NewStory(Finished finished = {});
  void EditStory(int id, Finished finished = {});
  void SetFrontImg(const std::string& fUrl, const std::string& oUrl);

  void sbGoClick(web::TControl* Sender);
  void SpeedButton2Click(web::TControl* Sender);
  void SpeedButton3Click(web::TControl* Sender);
  void btnRevisionsClick(web::TControl* Sender);
  // "Create Story Image": the story's own picture, chosen in the picture library or uploaded there.
  void SpeedButton5Click(web::TControl* Sender);
  // "Picture Library": a picture for any of its uses.
  void btnLibraryClick(web::TControl* Sender);
  void btnPreviewClick(web::TControl* Sender);

private:
  void addPictureControls();
  void openLibrary(const std::string& caption);
  void showStoryPicture();
  void loadStoryPicture(const std::string& storyimgUrl);
  // Stores the library entry of the story's picture with story `id`, inside the save's transaction.
  void saveStoryPicture(long long id);
  // Saves the story; `overwrite`: also when somebody else saved it since it was opened.
  void save(bool overwrite);
  // Somebody else saved the story since it was opened: asks what to do.
  void askAboutConflict(const std::string& who, const std::string& when, const std::string& theirs);
  void showWritersLimits();
  void bindAccount(data::Query& query);
  void showFrontImage(const std::string& path);
  std::shared_ptr<void> openMark_;  // the story list shows the story as open while this lives
  void bindStoryValues(data::Query& query);
  void loadSections();
  void saveSection(int id);
  void loadAuthors();
  std::int64_t chosenAuthor(std::int64_t none) const;
  long long chosenType() const;
  void offerTypesAndPlaces(long long type, int place);
  long long shownType_ = 1;        // the type the story had when the window opened
  long long restoredVersion_ = 0;  // the version a restore brought back, for the audit
  // The state the story has as stored, shown above the form; the publish time typed, checked.
  void showState(int id);
  bool publishTimeTyped(std::optional<std::string>& at);
};

TNewStoryForm* NewStoryForm();
