-- Neovim's setup for the picture of quenfold-lsp (tests/lsp/picture.sh): the
-- Vim files of contrib/vim for colours, contrib/neovim for the server, the
-- diagnostics beside their lines, and the hover of a reference opened once
-- they are there.
local repo = os.getenv('REPO')
vim.opt.runtimepath:append(repo .. '/contrib/vim')
vim.cmd('filetype plugin on')
vim.cmd('syntax on')
vim.o.number = true
vim.o.signcolumn = 'yes'
vim.o.laststatus = 0
vim.o.ruler = false
vim.o.showmode = false
vim.o.shortmess = vim.o.shortmess .. 'F'
vim.diagnostic.config({ virtual_text = { spacing = 2 }, severity_sort = true })
vim.lsp.handlers['textDocument/hover'] = vim.lsp.with(vim.lsp.handlers.hover, { border = 'rounded' })
vim.cmd('highlight NormalFloat ctermbg=236 ctermfg=252')
vim.cmd('highlight FloatBorder ctermbg=236 ctermfg=244')
package.path = repo .. '/contrib/neovim/lua/?.lua;' .. package.path
require('quenfold').setup({ cmd = { os.getenv('QUENFOLD_LSP') }, settings = { debounce = 0 } })

vim.api.nvim_create_autocmd('User', {
  pattern = 'QuenfoldPicture',
  callback = function()
    vim.wait(10000, function() return #vim.diagnostic.get(0) > 0 end, 50)
    -- On "item" in line 9: its value, where it is defined, its parameters.
    vim.api.nvim_win_set_cursor(0, { 9, 3 })
    vim.lsp.buf.hover()
  end,
})
vim.defer_fn(function() vim.cmd('doautocmd User QuenfoldPicture') end, 300)
