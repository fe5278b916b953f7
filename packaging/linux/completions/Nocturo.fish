# fish completion for the Nocturo app: its options and the preview scenarios.
complete -c Nocturo -f
complete -c Nocturo -l headless -d 'Serve agents without a user interface'
complete -c Nocturo -l preview -x -a 'on screen forever screen-forever update off' -d 'Show the panel in a state, serving nothing'
complete -c Nocturo -l dark -d 'Show the preview in the dark scheme'
complete -c Nocturo -l light -d 'Show the preview in the light scheme'
complete -c Nocturo -l offscreen -d 'Draw the preview without a window'
complete -c Nocturo -l snapshot -r -F -d 'Write a picture of the preview'
complete -c Nocturo -l install-login-item -d 'Open this copy at login, then exit'
complete -c Nocturo -l version -d 'Show the version'
complete -c Nocturo -l help -d 'Show the options'
