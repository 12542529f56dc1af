# The Debian package, made by scripts/package with CPack's DEB generator. Its dependencies come
# from dpkg-shlibdeps; the MIME and desktop databases are refreshed by the triggers of Debian's
# shared-mime-info and desktop-file-utils, which watch the folders our files go to.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillvane)
set(CPACK_PACKAGE_VENDOR "Quillvane team")
set(CPACK_PACKAGE_CONTACT "Quillvane team <${QUILLVANE_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "plain-text editor with encrypted notes")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Quillvane is a desktop editor for plain text in the classic style: a page of"
    "text, a menu and a status bar. It reads 8-bit text, UTF-8 and UTF-16, keeps"
    "each file's encoding and line breaks, and stays quick on very large files."
    "."
    "When asked, it keeps a document in an encrypted ETXT file under a passphrase,"
    "a key file, or both. It offers find and replace, go to line, printing, a"
    "privacy guard that hides the window when you switch away, and a tool that"
    "inserts a file as hexadecimal text. The quillvane-etxt command seals and"
    "opens ETXT files from the command line.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUILLVANE_WEB_ADDRESS}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Fonts for every script the editor shows: Chinese, Japanese and Korean, and emoji in colour.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-noto-color-emoji, hunspell-en-us | hunspell-dictionary")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
