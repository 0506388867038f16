tallyfern_area(commands LAYER surface DEPENDS model platform log async providers settings service TESTS commands)
