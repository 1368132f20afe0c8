;;; quenfold-eglot.el --- quenfold scripts with quenfold-lsp through Eglot  -*- lexical-binding: t; -*-

;; A small major mode for quenfold scripts (*.qf: # comments) and the entry
;; that makes Eglot (built into Emacs 29; the elpa-eglot package on 28)
;; start quenfold-lsp for it.  Load it from your init file:
;;
;;   (load "/path/to/contrib/emacs/quenfold-eglot.el")
;;   (add-hook 'quenfold-mode-hook #'eglot-ensure)
;;
;; Settings go to the server as `eglot-workspace-configuration':
;;
;;   (setq-default eglot-workspace-configuration
;;                 '(:quenfold (:defines ["who=world"] :includeDirectory "./lib")))

;;; Code:

(require 'eglot)

(defvar quenfold-mode-syntax-table
  (let ((table (make-syntax-table)))
    (modify-syntax-entry ?# "<" table)
    (modify-syntax-entry ?\n ">" table)
    (modify-syntax-entry ?_ "_" table)
    table)
  "Syntax of quenfold scripts: # begins a comment that runs to the line's end.")

;;;###autoload
(define-derived-mode quenfold-mode prog-mode "quenfold"
  "Major mode for quenfold macro scripts."
  (setq-local comment-start "# ")
  (setq-local comment-start-skip "#+\\s-*"))

;;;###autoload
(add-to-list 'auto-mode-alist '("\\.qf\\'" . quenfold-mode))

(add-to-list 'eglot-server-programs '(quenfold-mode . ("quenfold-lsp")))

(provide 'quenfold-eglot)
;;; quenfold-eglot.el ends here
