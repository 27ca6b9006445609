#pragma once
// The story editor: creates a new story or changes an existing one.

#include <cstdint>
#include <functional>
#include <memory>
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
  web::TWebLabel* lblIndex;
  web::TWebComboBox* cbIndex;
  web::TWebLabel* Label6;
  web::TWebComboBox* ComboBox1;
  // The story's section: one of the front page's menu entries.
  web::TWebLabel* lblSection;
  web::TWebComboBox* cbSection;
  web::TWebSpeedButton* SpeedButton3;
  web::TWebSpeedButton* SpeedButton5;
  web::TWebLabel* lblFront;
  web::TWebImage* imgFront;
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

private:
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
};

TNewStoryForm* NewStoryForm();
