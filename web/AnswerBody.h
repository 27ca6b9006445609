#pragma once
// The body of an answer held in memory: text of its own, or text shared with a cache (a kept
// file, a kept page), so that a thousand clients reading one large answer slowly hold one
// copy of it between them rather than a copy each.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

namespace web {

struct AnswerBody {
  class value_type {
  public:
    value_type& operator=(std::string text) {
      own_ = std::move(text);
      shared_.reset();
      return *this;
    }
    // Sends `text` as it is kept elsewhere; it lives as long as the answer holds it.
    void share(std::shared_ptr<const std::string> text) {
      shared_ = std::move(text);
      own_.clear();
    }
    const std::string& text() const { return shared_ ? *shared_ : own_; }
    std::size_t size() const { return text().size(); }
    bool empty() const { return text().empty(); }
    void clear() {
      own_.clear();
      shared_.reset();
    }

  private:
    std::string own_;
    std::shared_ptr<const std::string> shared_;
  };

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class writer {
  public:
    using const_buffers_type = boost::asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
    void init(boost::beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      if (done_) return boost::none;
      done_ = true;
      return {{const_buffers_type(body_.text().data(), body_.size()), false}};
    }

  private:
    const value_type& body_;
    bool done_ = false;
  };
};

}  // namespace web
