;;; eglot.el --- quenfold-lsp through Eglot in Emacs batch mode  -*- lexical-binding: t; -*-
;; With contrib/emacs/quenfold-eglot.el and Debian's elpa-eglot: an error
;; becomes a Flymake diagnostic on its line, hover gives a macro's value, go
;; to definition moves point to its @DEFINE, completion lists a macro.
;; Run as: QUENFOLD_LSP=... WORK=dir REPO=repo emacs --batch -l eglot.el

(package-initialize)
(require 'cl-lib)
(load (expand-file-name "contrib/emacs/quenfold-eglot.el" (getenv "REPO")))
(setq eglot-server-programs
      (cons (list 'quenfold-mode (getenv "QUENFOLD_LSP")) eglot-server-programs))
(setq-default eglot-workspace-configuration '(:quenfold (:defines ["who=Emacs"] :debounce 0)))

(defvar failures 0)
(defun check (ok what)
  (message "%s %s" (if ok "ok  " "FAIL") what)
  (unless ok (setq failures (1+ failures))))

(defun wait-for (predicate seconds)
  (let ((deadline (+ (float-time) seconds)))
    (while (and (not (funcall predicate)) (< (float-time) deadline))
      (accept-process-output nil 0.05))
    (funcall predicate)))

(find-file (expand-file-name "page.qf" (getenv "WORK")))
(check (eq major-mode 'quenfold-mode) "page.qf is in quenfold-mode")
(apply #'eglot (eglot--guess-contact))
(check (wait-for (lambda () (eglot-current-server)) 10) "Eglot connected")
(check (wait-for (lambda () (flymake-diagnostics)) 10) "diagnostics arrived")
(let ((d (car (flymake-diagnostics))))
  (when d
    (check (= (line-number-at-pos (flymake-diagnostic-beg d)) 4) "the error is on line 4")
    ;; "süß " is four characters: Emacs counts columns in characters.
    (check (= (save-excursion (goto-char (flymake-diagnostic-beg d)) (current-column)) 4) "at column 4")
    (check (string-match-p "Macro undefined_one not defined" (flymake-diagnostic-text d))
           (format "its message: %s" (flymake-diagnostic-text d)))))

(defun at (line column)
  (goto-char (point-min))
  (forward-line (1- line))
  (forward-char column))

(at 3 4)
(let* ((server (eglot-current-server))
       (hover (jsonrpc-request server :textDocument/hover (eglot--TextDocumentPositionParams)))
       (value (plist-get (plist-get hover :contents) :value)))
  (check (and value (string-match-p (regexp-quote "Hello, $(who)!") value)) "hover shows the value of greeting"))

(at 3 4)
(call-interactively #'xref-find-definitions)
(check (and (= (line-number-at-pos) 1) (= (current-column) 8))
       (format "definition moves point to the @DEFINE (at %d:%d)" (line-number-at-pos) (current-column)))

(at 5 2)
(let* ((server (eglot-current-server))
       (completion (jsonrpc-request server :textDocument/completion (eglot--CompletionParams)))
       (labels (mapcar (lambda (item) (plist-get item :label)) (plist-get completion :items))))
  (check (member "greeting" labels) "completion lists the macro greeting")
  (check (member "who" labels) "completion lists who, given with -D (eglot-workspace-configuration)"))

(eglot-shutdown (eglot-current-server))
(kill-emacs (if (zerop failures) 0 1))
